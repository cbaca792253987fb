#pragma once
// The hidden names of ours beside a file, on every system: what replacing,
// restoring and the sweep of leftovers make and recognise.
#include <string>

namespace nimbrel::detail {

// Eight random characters, a-z and 0-9: each hidden name a new one.
std::string RandomSuffix();

// The hidden names of ours beside base, each ".BASE.xxxxxxxx" and a tail
// that says what it may hold:
//   ".tmp"      a file we make or link there: new content never put in
//               place, a copy or second name of a file that keeps its own
//               name, or a replaced file meant to go; garbage after a crash.
//   ".swap.tmp" the one an exchange moves the replaced file to. An exchange
//               that cannot be undone leaves another program's file under
//               that name, so the sweep removes it only while another name
//               of ours holds the same file: a link made before the
//               exchange, of our new file and of the file replaced.
//   ".kept.tmp" a file on its way to BASE, kept by this name alone while
//               it waits (restore without an exchange: the save that was,
//               between the backup's rename over it and its own to the
//               backup's name). Never garbage: the sweep gives it BASE
//               where that is free, and otherwise leaves it.
enum class Hidden { Temp, Swap, Kept };

std::string HiddenName(const std::string& base, Hidden kind = Hidden::Temp);
// Whether name is one of ours beside base, and which kind.
bool IsOurTempName(const std::string& name, const std::string& base, Hidden& kind);

} // namespace nimbrel::detail
