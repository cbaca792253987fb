#include "program_path.h"
#include "user_error.h"

#include <gtest/gtest.h>

using namespace nimbrel;

// Adds one only after characters above the full stop.
TEST(WithFullStop, Rule)
{
    struct Row {
        const char* in;
        const char* out;
    };
    const Row table[] = {
        {"", ""},
        {"Unknown picture file extension (.)", "Unknown picture file extension (.)"},
        {"Unable to write to /x/nastaveni.scp", "Unable to write to /x/nastaveni.scp."},
        {"Stream read error", "Stream read error."},
        {"Update completed !", "Update completed !"},
        {"ends in a blank ", "ends in a blank "},
        {"ends in a digit 7", "ends in a digit 7."},
        {"ends in a slash /", "ends in a slash /."},
        {"ends in a comma,", "ends in a comma,"},
        {"ends in UTF-8 \xc3\xa9", "ends in UTF-8 \xc3\xa9."},
    };
    for (const Row& r : table)
        EXPECT_EQ(WithFullStop(r.in), r.out) << r.in;
}

// A told reason is the whole line, and names a file: a line break or an
// escape in that name stays one harmless line too.
TEST(OneLineMessage, ToldReasonEscaped)
{
    UserError e("Unable to write to a\nb", "a\nb",
                "a\nb\x1b[31m is a link owned by another account (uid 1500): give the file's own path");
    e.tellReason();
    EXPECT_EQ(OneLineMessage(e),
              "a\\nb\\x1b[31m is a link owned by another account (uid 1500): give the file's own path.");
}

// Joins typed names and keeps absolute ones.
TEST(JoinProgramDir, RelativeAndAbsolute)
{
    EXPECT_EQ(JoinProgramDir("/opt/nimbrel/", "nastaveni.scp"), "/opt/nimbrel/nastaveni.scp");
    EXPECT_EQ(JoinProgramDir("/opt/nimbrel", "sub/map.bmp"), "/opt/nimbrel/sub/map.bmp");
    EXPECT_EQ(JoinProgramDir("/opt/nimbrel/", ""), "/opt/nimbrel/");
    EXPECT_EQ(JoinProgramDir("/opt/nimbrel/", "/srv/world.scp"), "/srv/world.scp");
    EXPECT_EQ(JoinProgramDir("/opt/nimbrel/", " x"), "/opt/nimbrel/ x") << "the text is taken unchanged";
}
