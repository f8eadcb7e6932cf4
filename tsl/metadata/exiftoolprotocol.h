#pragma once

// ExifTool's stay-open protocol as text: the commands the bridge writes, the framing of the
// answers it reads back, and the reading of those answers. Pure functions over text: no
// threads, no processes, no files; every function may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of ExifTool's tab-separated listing, exactly as ExifTool printed it.
struct TagRecord {
    std::string group;       // such as "EXIF" or "QuickTime"
    std::string description; // the tag's printed name, such as "Date/Time Original"
    std::string value;
};
using TagList = std::vector<TagRecord>;

// Cuts a listing answer ("group TAB description TAB value" lines) into records; lines
// without two TABs are skipped. Always gives a list, empty when no line qualifies.
[[nodiscard]] TagList ParseTagListing(std::string_view text);

// Collects the bytes read from one of ExifTool's outputs and cuts out the answer of one
// request. An answer ends only at a line that is exactly "{ready<n>}" for that request's own
// number n; text that belonged to earlier requests (before an earlier marker line) is
// dropped, and text after the marker line stays for the next answer.
class AnswerFrame {
public:
    void Append(std::string_view bytes);
    // The text before the marker line of request n, once that line is complete.
    [[nodiscard]] std::optional<std::string> TakeAnswer(std::uint64_t n);
    // What has been read and not taken yet.
    [[nodiscard]] const std::string& Pending() const { return m_text; }

private:
    struct Marker {
        std::uint64_t number;
        std::size_t answerStart; // where the answer that this marker closes begins
        std::size_t lineStart;   // where the marker line begins
        std::size_t lineEnd;     // just after its line break
    };
    std::string m_text;
    std::size_t m_scanned = 0;     // start of the first line not yet looked at
    std::size_t m_answerStart = 0; // start of the answer now being read
    std::vector<Marker> m_markers;
};

// One stored copy of a tag as ExifTool's short listing with family-1 groups prints it
// ("[Group]   Tag   : text"): the group ("ExifIFD", "XMP-exif", "UserData", "QuickTime",
// "Track1"), the tag's name and its text, such as "2014:07:04 10:00:00.123+05:30". The copies
// of a file's capture date are read and written as such copies.
struct DateCopy {
    std::string group;
    std::string tag;
    std::string text;
    bool operator==(const DateCopy&) const = default;
};

// One tag assignment of a write: the copy (group and tag) it sets and the text the copy gets.
// Without a group, ExifTool puts the tag where the file's type keeps it; an empty text
// deletes the copy.
struct CopyAssignment {
    std::string group;
    std::string tag;
    std::string text;
    bool operator==(const CopyAssignment&) const = default;
};

namespace ExifToolProtocol {

// Each argument of a command stands on a line of its own.
inline constexpr char LineEnd[] = "\r\n";
// Makes a stay-open ExifTool exit.
inline constexpr char StopText[] = "-stay_open\r\nFalse\r\n";
// The arguments that start ExifTool in stay-open mode, reading its commands from standard input.
[[nodiscard]] std::vector<std::string> StartArguments(const std::string& program);

// The kinds of request, each with its own leading options: a full tag listing, a reading of
// tags, and a write into new files (the request's own options name them).
enum class RequestKind { Listing, Read, Write };

// The text of request number n: the kind's options, each argument on a line of its own, and
// the lines that make ExifTool close its answer on both outputs with the line "{ready<n>}".
[[nodiscard]] std::string RequestText(RequestKind kind, const std::vector<std::string>& arguments,
                                      std::uint64_t n);

// Whether text holds a line break (or a zero byte), which would end an argument early and
// start another: such a text can't be an argument.
[[nodiscard]] bool HasLineBreak(std::string_view text);

// The argument of an assignment: "-Group:Tag=text", or "-Tag=text" without a group.
[[nodiscard]] std::string AssignmentArgument(const CopyAssignment& assignment);
[[nodiscard]] std::vector<std::string>
AssignmentArguments(const std::vector<CopyAssignment>& assignments);

// The text without the white space at its start and end.
[[nodiscard]] std::string Trimmed(std::string_view text);
// The lines of a text, without their line ends: a line ends at LF, at CR, or at CR LF; the
// last line may have no end (a text that ends with a line end has no empty last line).
[[nodiscard]] std::vector<std::string_view> Lines(std::string_view text);

// Whether a write's answer holds the summary line "<count> image files created" (ExifTool
// prints it indented, one summary per line).
[[nodiscard]] bool ReportsFilesCreated(std::string_view answer, std::size_t count);

// The trimmed value after the first "Date/Time Original" and the ":" after it; empty when the
// answer names no such value.
[[nodiscard]] std::string DateTimeOriginalIn(std::string_view answer);

// The copies of a short listing with groups ("[Group]   Tag   : text" lines; others skipped),
// names and texts trimmed.
[[nodiscard]] std::vector<DateCopy> ParseDateCopies(std::string_view answer);

// An answer about several files read for their copies with a short listing with groups, each
// file's part headed by "======== <path>": for each of paths, in order, the copies its part
// holds (as ParseDateCopies reads them). nullopt when the headers do not name exactly paths in
// order, or a copy's line comes before the first header.
[[nodiscard]] std::optional<std::vector<std::vector<DateCopy>>>
DateCopiesOfFiles(std::string_view answer, const std::vector<std::string>& paths);

// The error output of a write of several files, shared out: a message about one file ends in
// " - <its path>" and goes, without that ending, to that file; any other goes to every file.
// Each message becomes a line. nullopt when a line begins with "Error", which concerns the
// whole request.
[[nodiscard]] std::optional<std::vector<std::string>>
MessagesPerFile(std::string_view errorOutput, const std::vector<std::string>& paths);

} // namespace ExifToolProtocol
