// The test program's own main: started again with other arguments, it is
// the second process some of its tests need (a program holding the save
// open, as the game server does while it saves).
#include "holding_process.h"
#include "platform.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    int status = 0;
    if (nimbrel::testing::RunHoldingProcess(nimbrel::platform::Utf8Arguments(argc, argv), &status))
        return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
