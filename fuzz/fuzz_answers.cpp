// The readers of ExifTool's answers over any text: the lines, the tab-separated listing, the
// short listing of date copies (of one file and of several), the error output shared out per
// file, and the summary and value finders. Each result is checked against what the text holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolprotocol.h"

namespace {

constexpr std::string_view Space = " \t\r\n\v\f";
constexpr std::string_view Header = "======== ";

bool IsTrimmed(std::string_view text) {
    return text.empty() || (Space.find(text.front()) == std::string_view::npos &&
                            Space.find(text.back()) == std::string_view::npos);
}

bool HasLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ExifToolProtocol;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The lines are the text, cut at its line ends and at nothing else.
    const std::vector<std::string_view> lines = Lines(text);
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        FUZZ_CHECK(line.data() == text.data() + at && !HasLineEnd(line));
        at += line.size();
        FUZZ_CHECK(at < text.size() || i + 1 == lines.size());
        if (at < text.size()) {
            FUZZ_CHECK(text[at] == '\r' || text[at] == '\n');
            at += text.substr(at, 2) == "\r\n" ? 2 : 1;
        }
    }
    FUZZ_CHECK(at == text.size());

    const std::string trimmed = Trimmed(text);
    FUZZ_CHECK(IsTrimmed(trimmed) && text.find(trimmed) != std::string_view::npos);

    // One record per line with two TABs, its group and description those of the line.
    const TagList listing = ParseTagListing(text);
    std::size_t record = 0;
    for (const std::string_view line : lines) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || line.find('\t', tab + 1) == std::string_view::npos)
            continue;
        FUZZ_CHECK(record < listing.size());
        const TagRecord& r = listing[record++];
        FUZZ_CHECK(line.starts_with(r.group + '\t' + r.description + '\t'));
        FUZZ_CHECK(r.group.find('\t') == std::string::npos && !HasLineEnd(r.value));
        FUZZ_CHECK(r.value.size() <= line.size());
    }
    FUZZ_CHECK(record == listing.size());
    if (!listing.empty()) {
        const std::string& group = listing.front().group;
        for (const auto& [description, value] : GroupTags(listing, group)) {
            const TagRecord* first = nullptr;
            for (const TagRecord& r : listing)
                if (!first && r.group == group && r.description == description)
                    first = &r;
            FUZZ_CHECK(first && first->value == value);
        }
    }

    // Copies: at most one per line, their parts trimmed, a group without its bracket.
    const std::vector<DateCopy> copies = ParseDateCopies(text);
    FUZZ_CHECK(copies.size() <= lines.size());
    for (const DateCopy& copy : copies) {
        FUZZ_CHECK(copy.group.find(']') == std::string::npos && !HasLineEnd(copy.group));
        FUZZ_CHECK(IsTrimmed(copy.tag) && IsTrimmed(copy.text));
    }

    // Several files: the headers the text holds are the files asked for; every copy goes to
    // the file above it.
    std::vector<std::string> paths;
    bool copyBeforeHeader = false;
    for (const std::string_view line : lines) {
        if (line.starts_with(Header))
            paths.emplace_back(line.substr(Header.size()));
        else if (paths.empty() && !ParseDateCopies(line).empty())
            copyBeforeHeader = true;
    }
    const auto ofFiles = DateCopiesOfFiles(text, paths);
    FUZZ_CHECK(ofFiles.has_value() == !copyBeforeHeader);
    if (ofFiles) {
        FUZZ_CHECK(ofFiles->size() == paths.size());
        std::size_t found = 0;
        for (const std::vector<DateCopy>& own : *ofFiles)
            found += own.size();
        FUZZ_CHECK(found == copies.size());
    }
    if (!paths.empty()) {
        std::vector<std::string> fewer(paths.begin(), paths.end() - 1);
        FUZZ_CHECK(!DateCopiesOfFiles(text, fewer));
        std::vector<std::string> more = paths;
        more.push_back(paths.back());
        FUZZ_CHECK(!DateCopiesOfFiles(text, more));
    }

    // The error output shared out: an "Error" line concerns the whole request; otherwise every
    // file gets whole lines.
    std::vector<std::string> named;
    bool error = false;
    for (const std::string_view line : lines) {
        if (Trimmed(line).starts_with("Error"))
            error = true;
        if (const std::size_t dash = line.rfind(" - "); dash != std::string_view::npos)
            named.emplace_back(Trimmed(line.substr(dash + 3)));
    }
    const auto messages = MessagesPerFile(text, named);
    FUZZ_CHECK(messages.has_value() == !error);
    if (messages) {
        FUZZ_CHECK(messages->size() == named.size());
        for (const std::string& message : *messages) {
            FUZZ_CHECK(message.empty() || message.back() == '\n');
            FUZZ_CHECK(message.find('\r') == std::string::npos);
        }
    }

    for (std::size_t count = 0; count < 3; ++count) {
        bool reported = false;
        for (const std::string_view line : lines)
            reported = reported || Trimmed(line) == std::to_string(count) + " image files created";
        FUZZ_CHECK(ReportsFilesCreated(text, count) == reported);
    }

    const std::string original = DateTimeOriginalIn(text);
    FUZZ_CHECK(IsTrimmed(original));
    FUZZ_CHECK(original.empty() || text.find("Date/Time Original") != std::string_view::npos);
    FUZZ_CHECK(text.substr(0, text.find_last_not_of(Space) + 1).ends_with(original));
    return 0;
}
