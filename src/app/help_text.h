/*
 * Supplies the help panel's text as a list of lines. createExportPage joins them with newlines
 * into a read-only panel that wraps to its width.
 */
#pragma once
// The help text shown on the page "Export", line by line; some lines end
// with a blank that belongs to them.
#include <QStringList>

// Each call builds a new list. The empty QString entries become blank lines between paragraphs
// once the list is joined.
inline QStringList HelpLines()
{
    // The lines are already broken at fixed points, and the panel also wraps to its own width. A
    // line wider than the panel therefore wraps a second time.
    return {
    QStringLiteral("Nimbrel v1.1"),
    QString(),
    QStringLiteral("Select sectors using SelectOne or .xx.Select."),
    QStringLiteral("Selected sectors are cross-marked yellow, if "),
    QStringLiteral("checked."),
    QString(),
    QStringLiteral("Unselect sectors using UnSelectOne or "),
    QStringLiteral(".xx.UnSelect."),
    QStringLiteral("UnSelected sectors are cross-marked black, if "),
    QStringLiteral("checked."),
    QString(),
    QStringLiteral("Use scroll-bars to set RainChance and ColdChance."),
    QStringLiteral("Use CheckBoxes if you want to change Rainchance "),
    QStringLiteral("or ColdChance only."),
    QString(),
    QStringLiteral("Use \"Set!\" button to save to file. Default name is "),
    QStringLiteral("nastaveni.scp"),
    QStringLiteral("Use \"Apply on worldsave\" button to apply on "),
    QStringLiteral("worldsave.scp, make sure you have back up."),
    QString(),
    QStringLiteral("You have to Use Reset to clear ListBox with sectors "),
    QStringLiteral("and to reload map, or UnSelect sectors which you "),
    QStringLiteral("don't want to be changed, when you need to start "),
    QStringLiteral("setting new values. "),
    QString(),
    QStringLiteral("Info CheckBox, if checked, disable select mode and "),
    QStringLiteral("show information about sector pointed with mouse "),
    QStringLiteral("(also stores info if clicked)."),
    QString(),
    QStringLiteral("For rastering the map, and proper work of this "),
    QStringLiteral("program, you need to have your (bmp) map in "),
    QStringLiteral("768x512 resolution."),
    };
}
