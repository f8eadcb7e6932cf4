#pragma once

#include <cstdint>

#include <QString>

// The four numbers of a module's file version.
struct ModuleVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t revision = 0;
};

// The version block embedded in a library or program file (the ELF section
// ".tsl_version"); all zeros when the file has none or can't be read.
[[nodiscard]] ModuleVersion ReadModuleVersion(const QString& fileName);

// The layout of the embedded block.
struct ModuleVersionBlock {
    char magic[8];            // "TSLVER1"
    std::uint32_t numbers[4]; // major, minor, build, revision
};
inline constexpr const char* ModuleVersionSection = ".tsl_version";
inline constexpr char ModuleVersionMagic[8] = {'T', 'S', 'L', 'V', 'E', 'R', '1', '\0'};
