/*
 * Numbered requests to a stay-open ExifTool are written as text here, and the replies are turned
 * back into data. RequestText ends a request with marker lines carrying its number; AnswerFrame
 * gathers output as it arrives and, asked for the same number, releases the text before that
 * marker. The parsers then take such a complete answer, with Lines doing the cutting for those
 * that work line by line. Only AnswerFrame keeps state between calls: a buffer and offsets into
 * it, which must move together.
 */
#include "exiftoolprotocol.h"

#include <cstring>
#include <limits>

namespace {

constexpr char BinaryPlaceholder[] = ", use -b option to extract";
constexpr char MarkerStart[] = "{ready";
constexpr char MarkerEnd[] = "}";
constexpr char FilesCreatedText[] = "image files created";
constexpr char DateTimeOriginalName[] = "Date/Time Original";
constexpr char FileHeader[] = "======== ";
constexpr char ErrorPrefix[] = "Error";
constexpr char Space[] = " \t\r\n\v\f";

// Reads the number of a marker line: "{ready12}" gives 12, while "{ready007}", "{ready1x}" and a
// marker with text before or after it give nullopt and so count as answer text.
std::optional<std::uint64_t> MarkerNumber(std::string_view line) {
    const std::string_view start(MarkerStart), end(MarkerEnd);
    // The length test comes first: it keeps the subtraction below from wrapping and guarantees at
    // least one digit position. "{ready}" has 7 characters, 6 + 1, and is refused.
    if (line.size() <= start.size() + end.size() || line.substr(0, start.size()) != start ||
        line.substr(line.size() - end.size()) != end)
        return std::nullopt;
    const std::string_view digits =
        line.substr(start.size(), line.size() - start.size() - end.size());
    // The number as the request wrote it: no leading zero, no more than 64 bits (a longer
    // run of digits must not wrap round to another request's number).
    if (digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would pass unnoticed. With n =
        // 1844674407370955161 a further 5 just fits the 64-bit maximum; a further 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool EndsWith(std::string_view text, std::string_view end) {
    // Without the size test, a text shorter than the ending would wrap the start position and make
    // substr throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TagList ParseTagListing(std::string_view text) {
    TagList list;
    for (const std::string_view line : ExifToolProtocol::Lines(text)) {
        const std::size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos)
            continue;
        // Only the first two TABs separate fields; later ones stay in the value, so "EXIF TAB
        // Model TAB A TAB B" has the value "A TAB B".
        const std::size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            continue;
        TagRecord record{std::string(line.substr(0, tab1)),
                         std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                         std::string(line.substr(tab2 + 1))};
        // Cuts the hint out of the middle and keeps what surrounds it: "(Binary data 512 bytes,
        // use -b option to extract)" becomes "(Binary data 512 bytes)".
        const std::size_t placeholder = record.value.find(BinaryPlaceholder);
        if (placeholder != std::string::npos)
            record.value.erase(placeholder, std::strlen(BinaryPlaceholder));
        list.push_back(std::move(record));
    }
    return list;
}

// ---------------------------------------------------------------------------------------------

// Only a line feed completes a line here: a marker line is taken once its whole line break is
// in, so the CR of a CR LF that arrives in two reads never starts the next answer.
void AnswerFrame::Append(std::string_view bytes) {
    m_text.append(bytes);
    for (;;) {
        // m_scanned moves past complete lines only, so a marker split over two reads is looked at
        // again from its first character when the rest arrives.
        const std::size_t lineFeed = m_text.find('\n', m_scanned);
        if (lineFeed == std::string::npos)
            break;
        std::string_view line(m_text.data() + m_scanned, lineFeed - m_scanned);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (const std::optional<std::uint64_t> n = MarkerNumber(line)) {
            // For "abc\n{ready1}\n" in an empty frame this stores answerStart 0, lineStart 4 and
            // lineEnd 13; the next answer then starts at 13.
            m_markers.push_back({*n, m_answerStart, m_scanned, lineFeed + 1});
            m_answerStart = lineFeed + 1;
        }
        m_scanned = lineFeed + 1;
    }
}

// Searches the markers in order of arrival and takes the first with number n. On nullopt nothing
// has changed, so the caller can append more bytes and ask again.
std::optional<std::string> AnswerFrame::TakeAnswer(std::uint64_t n) {
    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        // A copy, because the element is erased below while its lineEnd is still needed to shift
        // the other offsets.
        const Marker marker = m_markers[i];
        if (marker.number != n)
            continue;
        std::string answer =
            m_text.substr(marker.answerStart, marker.lineStart - marker.answerStart);
        // Markers before this one closed answers that no request waits for any more.
        m_text.erase(0, marker.lineEnd);
        m_markers.erase(m_markers.begin(), m_markers.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        // The buffer lost its first lineEnd bytes, so every remaining offset drops by that much.
        // None can go below zero: later markers, m_scanned and m_answerStart all lie at or after
        // this marker's end.
        for (Marker& later : m_markers) {
            later.answerStart -= marker.lineEnd;
            later.lineStart -= marker.lineEnd;
            later.lineEnd -= marker.lineEnd;
        }
        m_scanned -= marker.lineEnd;
        m_answerStart -= marker.lineEnd;
        return answer;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

namespace ExifToolProtocol {

std::vector<std::string> StartArguments(const std::string& program) {
    return {program, "-stay_open", "True", "-@", "-"};
}

std::string RequestText(RequestKind kind, const std::vector<std::string>& arguments,
                        std::uint64_t n) {
    // One number goes into both the -echo4 text and -execute, so both outputs close with the same
    // marker. Request 7 ends in the lines "-echo4", "{ready7}", "-execute7". Arguments are copied
    // unchecked; HasLineBreak is the test for ones that would split.
    const std::string number = std::to_string(n);
    std::string text;
    if (kind == RequestKind::Listing)
        text = std::string("-fast") + LineEnd + "-G" + LineEnd + "-t" + LineEnd + "-m" + LineEnd;
    else if (kind == RequestKind::Read)
        text = std::string("-overwrite_original_in_place") + LineEnd;
    // A write names the new file it makes (-o) among its arguments: nothing is written in place.
    for (const std::string& argument : arguments)
        text += argument + LineEnd;
    // -echo4 writes the marker on standard error once the request is done, so that the error
    // output up to it belongs to this request alone.
    return text + "-echo4" + LineEnd + MarkerStart + number + MarkerEnd + LineEnd + "-execute" +
           number + LineEnd;
}

bool HasLineBreak(std::string_view text) {
    // The explicit length 3 keeps the zero byte in the set; built from the literal alone, the view
    // would stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string AssignmentArgument(const CopyAssignment& assignment) {
    if (assignment.group.empty())
        return "-" + assignment.tag + "=" + assignment.text;
    return "-" + assignment.group + ":" + assignment.tag + "=" + assignment.text;
}

std::vector<std::string> AssignmentArguments(const std::vector<CopyAssignment>& assignments) {
    std::vector<std::string> arguments;
    arguments.reserve(assignments.size());
    for (const CopyAssignment& assignment : assignments)
        arguments.push_back(AssignmentArgument(assignment));
    return arguments;
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Space);
    if (first == std::string_view::npos)
        return {};
    // Some character is not white space at this point, so find_last_not_of can't fail and the
    // length is at least 1.
    return std::string(text.substr(first, text.find_last_not_of(Space) - first + 1));
}

// The views point into text, which must outlive them. Blank lines are kept: "a\r\n\nb" gives "a",
// "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = text.size();
            next = end;
        } else {
            next = end + 1;
            if (text[end] == '\r' && next < text.size() && text[next] == '\n')
                ++next;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = next;
    }
    return lines;
}

bool ReportsFilesCreated(std::string_view answer, std::size_t count) {
    // Compared with a whole trimmed line, not searched for, so "12 image files created" does not
    // pass for a count of 2.
    const std::string wanted = std::to_string(count) + " " + FilesCreatedText;
    for (const std::string_view line : Lines(answer))
        if (Trimmed(line) == wanted)
            return true;
    return false;
}

std::string DateTimeOriginalIn(std::string_view answer) {
    const std::size_t at = answer.find(DateTimeOriginalName);
    if (at == std::string_view::npos)
        return {};
    // The search starts at the name, so earlier colons don't matter, and those inside the date
    // stay in the value.
    const std::size_t colon = answer.find(':', at);
    if (colon == std::string_view::npos)
        return {};
    return Trimmed(answer.substr(colon + 1));
}

std::vector<DateCopy> ParseDateCopies(std::string_view answer) {
    std::vector<DateCopy> copies;
    for (const std::string_view line : Lines(answer)) {
        const std::size_t close = line.find(']');
        // The colon is looked for from the bracket on, so one inside the group is not taken as the
        // separator. "[IFD0]  ModifyDate : 2014:07:04 10:00:00" splits at the colon after the tag,
        // leaving the date whole.
        const std::size_t colon = line.find(':', close == std::string_view::npos ? 0 : close);
        if (line.empty() || line.front() != '[' || close == std::string_view::npos ||
            colon == std::string_view::npos)
            continue;
        copies.push_back({std::string(line.substr(1, close - 1)),
                          Trimmed(line.substr(close + 1, colon - close - 1)),
                          Trimmed(line.substr(colon + 1))});
    }
    return copies;
}

std::optional<std::vector<std::vector<DateCopy>>>
DateCopiesOfFiles(std::string_view answer, const std::vector<std::string>& paths) {
    std::vector<std::vector<DateCopy>> found(paths.size());
    std::size_t headers = 0;
    for (const std::string_view line : Lines(answer)) {
        if (StartsWith(line, FileHeader)) {
            // headers is both the count so far and the index of the path expected next; the bound
            // is tested first so that a surplus header never indexes past paths.
            if (headers >= paths.size() || line.substr(std::strlen(FileHeader)) != paths[headers])
                return std::nullopt;
            ++headers;
            continue;
        }
        const std::vector<DateCopy> copies = ParseDateCopies(line);
        if (copies.empty())
            continue;
        // Also guards the index below, as headers - 1 would wrap at zero.
        if (headers == 0)
            return std::nullopt;
        found[headers - 1].push_back(copies.front());
    }
    // Catches an answer that stops early. A file whose header is there but which has no copies is
    // no failure: its list stays empty.
    if (headers != paths.size())
        return std::nullopt;
    return found;
}

std::optional<std::vector<std::string>> MessagesPerFile(std::string_view errorOutput,
                                                        const std::vector<std::string>& paths) {
    std::vector<std::string> messages(paths.size());
    for (const std::string_view line : Lines(errorOutput)) {
        const std::string body = Trimmed(line);
        if (body.empty())
            continue;
        // Gives up the whole result, including messages already shared out.
        if (StartsWith(body, ErrorPrefix))
            return std::nullopt;
        bool own = false;
        // The first path that fits takes the message, so a path listed twice gets it once.
        // "Warning: Bad date - /p/a.jpg" adds the line "Warning: Bad date" to the entry of
        // /p/a.jpg.
        for (std::size_t k = 0; k < paths.size() && !own; ++k) {
            const std::string suffix = " - " + paths[k];
            if (body.size() > suffix.size() && EndsWith(body, suffix)) {
                messages[k] += body.substr(0, body.size() - suffix.size()) + "\n";
                own = true;
            }
        }
        if (!own)
            for (std::string& message : messages)
                message += std::string(line) + "\n";
    }
    return messages;
}

} // namespace ExifToolProtocol
