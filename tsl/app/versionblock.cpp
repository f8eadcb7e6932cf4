#include "tsl/settings/moduleversion.h"

// The library's file version, read back from the file by ReadModuleVersion.
extern "C" __attribute__((section(".tsl_version"), used, visibility("default")))
const ModuleVersionBlock tslModuleVersion = {
    {'T', 'S', 'L', 'V', 'E', 'R', '1', '\0'},
    {TSL_VERSION_MAJOR, TSL_VERSION_MINOR, TSL_VERSION_BUILD, TSL_VERSION_REVISION}};
