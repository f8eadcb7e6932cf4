// AnswerFrame fed an ExifTool output in chunks of every size, asked for answers in every
// order. The input is 8 bytes that seed the choice of chunks and requests, then the output.
// A model that keeps the whole output says what each answer must be: the text between the
// marker line before it (or what was taken last) and the first line that is exactly
// "{ready<n>}" (a CR before the line feed allowed) for the request's own n. The frame never
// hands out text past that marker, never an answer whose marker line is not whole, and keeps
// exactly the text after it.

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "tsl/metadata/exiftoolprotocol.h"

namespace {

// The number of a marker line as ExifTool echoes it: "{ready" and the decimal digits of a
// 64-bit number as to_string writes them, then "}".
std::optional<std::uint64_t> MarkerOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() < 8 || line.substr(0, 6) != "{ready" || line.back() != '}')
        return std::nullopt;
    const std::string_view digits = line.substr(6, line.size() - 7);
    std::uint64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (std::to_string(n) != digits)
        return std::nullopt; // leading zeros, or more than 64 bits
    return n;
}

struct Model {
    std::string all;      // everything appended
    std::size_t base = 0; // where the text not taken yet begins

    // The answer of request n as the rules give it, and where the text after its marker
    // begins; nullopt when no whole marker line of n has arrived.
    [[nodiscard]] std::optional<std::pair<std::string, std::size_t>> Expect(std::uint64_t n) const {
        std::size_t answerStart = base;
        std::size_t lineStart = base;
        for (;;) {
            const std::size_t lineFeed = all.find('\n', lineStart);
            if (lineFeed == std::string::npos)
                return std::nullopt;
            const std::string_view line(all.data() + lineStart, lineFeed - lineStart);
            if (const std::optional<std::uint64_t> marker = MarkerOf(line)) {
                if (*marker == n)
                    return std::make_pair(all.substr(answerStart, lineStart - answerStart),
                                          lineFeed + 1);
                answerStart = lineFeed + 1;
            }
            lineStart = lineFeed + 1;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 0;
    const std::size_t seedBytes = size < 8 ? size : 8;
    std::memcpy(&seed, data, seedBytes);
    const std::string_view output(reinterpret_cast<const char*>(data) + seedBytes,
                                  size - seedBytes);
    std::mt19937_64 random(seed);

    // The numbers of the marker lines in the output, in order, for requests that come.
    std::vector<std::uint64_t> numbers;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        if (end == std::string_view::npos)
            end = output.size();
        if (const auto n = MarkerOf(output.substr(at, end - at)))
            numbers.push_back(*n);
        at = end + 1;
    }
    std::size_t nextNumber = 0;

    AnswerFrame frame;
    Model model;
    std::size_t appended = 0;
    const auto take = [&](std::uint64_t n) {
        const auto expected = model.Expect(n);
        const std::optional<std::string> answer = frame.TakeAnswer(n);
        FUZZ_CHECK(answer.has_value() == expected.has_value());
        if (answer) {
            FUZZ_CHECK(*answer == expected->first);
            model.base = expected->second;
        }
        FUZZ_CHECK(frame.Pending() == std::string_view(model.all).substr(model.base));
        return answer.has_value();
    };
    while (appended < output.size()) {
        const std::uint64_t choice = random() % 10;
        if (choice < 7) {
            const std::size_t most = random() % 4 == 0 ? 4096 : 16;
            const std::size_t length =
                std::min<std::size_t>(1 + random() % most, output.size() - appended);
            const std::string_view chunk = output.substr(appended, length);
            frame.Append(chunk);
            model.all.append(chunk);
            appended += length;
            FUZZ_CHECK(frame.Pending() == std::string_view(model.all).substr(model.base));
        } else if (choice < 9 && nextNumber < numbers.size()) {
            if (take(numbers[nextNumber]))
                ++nextNumber;
        } else {
            (void)take(random() % 2 == 0 || numbers.empty() ? random() % 8
                                                            : numbers[random() % numbers.size()]);
        }
    }
    for (const std::uint64_t n : numbers)
        (void)take(n);
    return 0;
}
