/*
 * Starts and stops the single ExifTool bridge shared by the action tests.
 */
#include "actionfixtures.h"

#include "tsl/metadata/exiftoolbridge.h"

namespace actionfixtures {

bool StartMetadataEngine() {
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    return bridge.Start(DefaultExifToolPath().toStdString());
}

void StopMetadataEngine() {
    // Instance() returns the same bridge that StartMetadataEngine started.
    ExifToolBridge::Instance().Stop();
}

} // namespace actionfixtures
