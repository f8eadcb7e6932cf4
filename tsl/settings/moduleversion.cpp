/*
 * Finds one named section in a 64-bit ELF file and returns the four numbers stored at its start.
 * The file header locates the section header table and the table of section names. The loop then
 * looks up each section's name there, and the first match decides the result, even if its content
 * is rejected.
 */
#include "moduleversion.h"

#include <elf.h>

#include <cstring>

#include <QFile>

namespace {

template <typename T> bool ReadAt(QFile& file, qint64 offset, T& out) {
    // A short read counts as failure.
    return file.seek(offset) && file.read(reinterpret_cast<char*>(&out), sizeof out) == sizeof out;
}

} // namespace

ModuleVersion ReadModuleVersion(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Elf64_Ehdr header{};
    // Offsets below step by sizeof(Elf64_Shdr), so the file's own entry size must equal it.
    if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum)
        return {};
    Elf64_Shdr names{};
    if (!ReadAt(file, static_cast<qint64>(header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr)),
                names))
        return {};
    const std::size_t wantedLength = std::strlen(ModuleVersionSection);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!ReadAt(file, static_cast<qint64>(header.e_shoff + i * sizeof(Elf64_Shdr)), section))
            return {};
        // At most 31 bytes are read, so the last stays zero and ends the string; strlen stops at
        // the name's own terminator.
        char name[32] = {};
        if (!file.seek(static_cast<qint64>(names.sh_offset + section.sh_name)) ||
            file.read(name, sizeof name - 1) < 0)
            continue;
        if (std::strlen(name) != wantedLength ||
            std::memcmp(name, ModuleVersionSection, wantedLength) != 0)
            continue;
        ModuleVersionBlock block{};
        if (section.sh_size < sizeof block ||
            !ReadAt(file, static_cast<qint64>(section.sh_offset), block) ||
            std::memcmp(block.magic, ModuleVersionMagic, sizeof block.magic) != 0)
            return {};
        return {block.numbers[0], block.numbers[1], block.numbers[2], block.numbers[3]};
    }
    return {};
}
