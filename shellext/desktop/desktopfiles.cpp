// Build step: writes the desktop entries and file-manager actions from their templates, with
// the file types filled in from the bridge's extension sets (tsl/metadata/extensionsets.h), so
// that every entry offers Tessel exactly the files that its actions accept, and folders.
//
//   tsl_desktopfiles OUTDIR TEMPLATE.in...
//
// Each TEMPLATE.in becomes OUTDIR/TEMPLATE with these words replaced:
//   @MIME_TYPES@       image/jpeg;...;inode/directory;   (desktop entries, Dolphin)
//   @NEMO_EXTENSIONS@  dir;.jpg;.jpeg;...                (Nemo matches name endings)
//   @THUNAR_PATTERNS@  *.jpg;*.JPG;*.Jpg;...              (Thunar's custom action: its
//                      patterns are case-sensitive, so each ending comes in every case)
//   @EXTENSIONS@       jpg, jpeg, ...                     (texts for people)

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tsl/metadata/extensionsets.h"

namespace {

struct TypeOf {
    std::string_view extension;
    std::string_view mimeType; // as the shared MIME-info database names the type
};

// Every type that the actions accept, with its MIME type; checked against the sets below. A
// camera's RAW type that the shared MIME-info database does not name goes by its generic type.
constexpr std::string_view CameraRaw = "image/x-dcraw";
constexpr TypeOf Types[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".heic", "image/heif"},
    {".heif", "image/heif"},
    {".hif", "image/heif"},
    {".avif", "image/avif"},
    {".jxl", "image/jxl"},
    {".arw", "image/x-sony-arw"},
    {".arq", CameraRaw},
    {".sr2", "image/x-sony-sr2"},
    {".cr2", "image/x-canon-cr2"},
    {".cr3", "image/x-canon-cr3"},
    {".crw", "image/x-canon-crw"},
    {".ciff", CameraRaw},
    {".dng", "image/x-adobe-dng"},
    {".erf", CameraRaw},

    {".gpr", CameraRaw},
    {".iiq", CameraRaw},
    {".mef", CameraRaw},
    {".mos", CameraRaw},
    {".mrw", "image/x-minolta-mrw"},
    {".nef", "image/x-nikon-nef"},
    {".nrw", "image/x-nikon-nrw"},
    {".orf", "image/x-olympus-orf"},
    {".ori", CameraRaw},
    {".pef", "image/x-pentax-pef"},
    {".raf", "image/x-fuji-raf"},
    {".raw", "image/x-panasonic-rw"},
    {".rw2", "image/x-panasonic-rw2"},
    {".rwl", CameraRaw},
    {".srw", CameraRaw},
    {".x3f", "image/x-sigma-x3f"},
    {".mp4", "video/mp4"},
    {".mov", "video/quicktime"},
    {".m4v", "video/mp4"},
    {".3gp", "video/3gpp"},
    {".3g2", "video/3gpp2"},
};

// Folders are accepted too: their files are listed.
constexpr std::string_view FolderType = "inode/directory";

constexpr bool EveryTypeIsAnActionType() {
    for (const TypeOf& type : Types)
        if (!ExtensionSets::IsActionType(type.extension))
            return false;
    return true;
}

constexpr bool EveryActionTypeHasAMimeType() {
    for (std::string_view extension : ExtensionSets::CaptureDate) {
        if (!ExtensionSets::IsActionType(extension))
            continue;
        bool found = false;
        for (const TypeOf& type : Types)
            found = found || type.extension == extension;
        if (!found)
            return false;
    }
    return true;
}

static_assert(EveryTypeIsAnActionType(), "a listed type is not one that the actions accept");
static_assert(EveryActionTypeHasAMimeType(), "a type that the actions accept has no MIME type");

std::string Joined(const std::vector<std::string>& items, std::string_view separator,
                   bool trailing) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += separator;
        text += items[i];
    }
    if (trailing && !items.empty())
        text += separator;
    return text;
}

std::string MimeTypes() {
    std::vector<std::string> types;
    for (const TypeOf& type : Types) {
        bool seen = false;
        for (const std::string& known : types)
            seen = seen || known == type.mimeType;
        if (!seen)
            types.emplace_back(type.mimeType);
    }
    types.emplace_back(FolderType);
    return Joined(types, ";", true);
}

std::vector<std::string> Extensions(std::string_view prefix, bool dot) {
    std::vector<std::string> items;
    for (const TypeOf& type : Types) {
        std::string item(prefix);
        item.append(dot ? type.extension : type.extension.substr(1));
        items.push_back(std::move(item));
    }
    return items;
}

// Every way of writing the extension's letters in upper or lower case, the lower-case one first:
// file managers that match names case-sensitively then still see IMG_0001.JPG or clip.Mp4.
std::vector<std::string> CaseVariants(std::string_view extension) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < extension.size(); ++i)
        if (extension[i] >= 'a' && extension[i] <= 'z')
            letters.push_back(i);
    std::vector<std::string> variants;
    for (std::size_t mask = 0; mask < (std::size_t{1} << letters.size()); ++mask) {
        std::string variant(extension);
        for (std::size_t bit = 0; bit < letters.size(); ++bit)
            if (mask & (std::size_t{1} << bit))
                variant[letters[bit]] = static_cast<char>(variant[letters[bit]] - 'a' + 'A');
        variants.push_back(std::move(variant));
    }
    return variants;
}

std::string ThunarPatterns() {
    std::vector<std::string> patterns;
    for (const TypeOf& type : Types)
        for (const std::string& variant : CaseVariants(type.extension)) {
            std::string pattern = "*";
            pattern += variant;
            patterns.push_back(std::move(pattern));
        }
    return Joined(patterns, ";", false);
}

void ReplaceAll(std::string& text, std::string_view word, const std::string& by) {
    for (std::size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
}

bool Write(const std::string& templatePath, const std::string& folder) {
    std::ifstream in(templatePath, std::ios::binary);
    if (!in) {
        std::cerr << "tsl_desktopfiles: cannot read " << templatePath << '\n';
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    ReplaceAll(text, "@MIME_TYPES@", MimeTypes());
    std::vector<std::string> nemo = Extensions("", true);
    nemo.insert(nemo.begin(), "dir");
    ReplaceAll(text, "@NEMO_EXTENSIONS@", Joined(nemo, ";", true));
    ReplaceAll(text, "@THUNAR_PATTERNS@", ThunarPatterns());
    ReplaceAll(text, "@EXTENSIONS@", Joined(Extensions("", false), ", ", false));
    std::string name = templatePath.substr(templatePath.rfind('/') + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0)
        name.resize(name.size() - 3);
    const std::string outPath = folder + "/" + name;
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "tsl_desktopfiles: cannot write " << outPath << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: tsl_desktopfiles OUTDIR TEMPLATE.in...\n";
        return 2;
    }
    for (int i = 2; i < argc; ++i)
        if (!Write(argv[i], argv[1]))
            return 1;
    return 0;
}
