// The main of test programs that start themselves again as a second
// process (child_process.h): `--hold-lock PATH` holds the file's lock as
// another run of ours would, until the parent lets go.
#include "child_process.h"
#include "file_lock.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args = nimbrel::platform::Utf8Arguments(argc, argv);
    if (args.size() == 3 && args[1] == "--hold-lock") {
        const nimbrel::FileLock lock(args[2]);
        nimbrel::testing::HoldUntilReleased("locked");
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
