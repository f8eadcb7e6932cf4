// Stands in for the host program tsl in the extension's tests: records its arguments and the
// bytes of the list file (its last argument) into a new file in $TSL_RECORD_DIR.
// Record: the argument count on a line, then each argument and finally the list file as
// "<byte count>\n<bytes>\n" (a count of -1 when the list file can't be read).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

void Put(std::ostream& out, const std::string& bytes) {
    out << bytes.size() << '\n' << bytes << '\n';
}

} // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("TSL_RECORD_DIR");
    if (!dir)
        return 2;
    std::ostringstream record;
    record << argc << '\n';
    for (int i = 0; i < argc; ++i)
        Put(record, argv[i]);
    std::ifstream list(argv[argc - 1], std::ios::binary);
    if (list)
        Put(record, std::string(std::istreambuf_iterator<char>(list), {}));
    else
        record << "-1\n";
    const std::string path = std::string(dir) + "/record-" + std::to_string(getpid());
    {
        std::ofstream out(path + ".part", std::ios::binary);
        out << record.str();
        if (!out.flush())
            return 1;
    }
    return std::rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 1;
}
