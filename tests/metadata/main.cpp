/*
 * Runs the GoogleTest suite or, when an environment variable is set, serves as a process that
 * kills itself.
 */
#include <signal.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "metadatafixtures.h"
#include "tsl/metadata/exiftoolbridge.h"

int main(int argc, char** argv) {
    // Helper mode of ExifToolEndsWhenTheProgramDies: start ExifTool, say its process id, die.
    if (qEnvironmentVariableIsSet("TSL_BRIDGE_CRASH_HELPER")) {
        ExifToolBridge bridge;
        if (!bridge.Start(metadatatest::ExifToolProgramBytes()))
            return 3;
        std::printf("%lld\n", static_cast<long long>(bridge.ChildPid()));
        std::fflush(stdout);
        // SIGKILL cannot be caught, so bridge's destructor never runs, and output not yet flushed
        // would be lost.
        raise(SIGKILL);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
