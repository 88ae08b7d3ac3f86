// A stand-in for libFuzzer's driver where clang's libFuzzer is missing: runs every file of the
// corpus folders through the harness, then mutates them (bytes changed, inserted, removed, pieces of
// the dictionary put in, parts of two inputs joined) with a fixed seed until the time is up. It
// takes the libFuzzer options the tests pass: -max_total_time=, -seed=, -max_len=, -dict=; others
// are ignored. The harness aborts on a broken check, which ends the run with a failure.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

// Supplied by the harness linked with this driver. The driver ignores its return value, and may
// pass a null pointer when size is 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// False means the file could not be opened; an empty file succeeds and becomes an empty input.
bool ReadFile(const std::string& path, Bytes* bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// Every file under the folder, its subfolders included, as libFuzzer reads a corpus.
void LoadFolder(const std::string& folder, std::vector<Bytes>* inputs)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        // Besides hidden files this skips "." and "..", which would otherwise send the recursion
        // round the same folders.
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info
        {
        };
        if (stat(path.c_str(), &info) != 0)
            continue;
        Bytes bytes;
        // Anything that is neither a folder nor a regular file, such as a pipe, is left alone, as
        // reading it could block.
        if (S_ISDIR(info.st_mode))
            LoadFolder(path, inputs);
        else if (S_ISREG(info.st_mode) && ReadFile(path, &bytes))
            inputs->push_back(std::move(bytes));
    }
    closedir(dir);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Dictionary lines: name="text" with \xNN escapes; # starts a comment.
void LoadDictionary(const std::string& path, std::vector<Bytes>* tokens)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const size_t open = line.find('"');
        const size_t close = line.rfind('"');
        // With a single quote on the line, open and close are the same position, so the line is
        // dropped. Taking the last quote as the end keeps quotes inside the text.
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open)
            continue;
        Bytes token;
        for (size_t i = open + 1; i < close; ++i) {
            // The bound on i keeps both digits of an escape before the closing quote. "\x3A"
            // becomes 3 * 16 + 10 = 58, and i moves on by 3 here plus 1 in the loop.
            if (line[i] == '\\' && i + 3 < close && line[i + 1] == 'x' && HexValue(line[i + 2]) >= 0 &&
                HexValue(line[i + 3]) >= 0) {
                token.push_back(static_cast<uint8_t>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3])));
                i += 3;
            } else {
                token.push_back(static_cast<uint8_t>(line[i]));
            }
        }
        tokens->push_back(std::move(token));
    }
}

// Copies a random input and applies 1 to 8 random edits to the copy. inputs must not be empty,
// because its size is used as a divisor; main makes sure of that.
Bytes Mutate(const std::vector<Bytes>& inputs, const std::vector<Bytes>& tokens, std::mt19937& random,
             size_t maxLength)
{
    Bytes bytes = inputs[random() % inputs.size()];
    const int steps = 1 + static_cast<int>(random() % 8);
    for (int step = 0; step < steps; ++step) {
        // May equal the size, so that insertions can also append; the cases that change or remove
        // bytes therefore test at again.
        const size_t at = bytes.empty() ? 0 : random() % (bytes.size() + 1);
        switch (random() % 6) {
        case 0:
            if (at < bytes.size())
                bytes[at] = static_cast<uint8_t>(random());
            break;
        case 1:
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random()));
            break;
        case 2:
            // Removes 1 to 16 bytes, cut off at the end: with 10 bytes, at 8 and a draw of 5, the
            // range ends at min(10, 14) = 10 and two bytes go.
            if (at < bytes.size())
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() +
                                static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + random() % 16)));
            break;
        // Two of the six draws lead here, so dictionary pieces are tried twice as often as each
        // other edit; without a dictionary the step changes nothing.
        case 3:
        case 4:
            if (!tokens.empty()) {
                const Bytes& token = tokens[random() % tokens.size()];
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), token.begin(), token.end());
            }
            break;
        default: {
            // Inserts up to 255 bytes from some input, possibly the same one. The source is the
            // stored input, not the copy being edited, so the insertion cannot disturb its own
            // source range.
            const Bytes& other = inputs[random() % inputs.size()];
            const size_t from = other.empty() ? 0 : random() % other.size();
            const size_t count = std::min<size_t>(other.size() - from, random() % 256);
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + count));
            break;
        }
        }
    }
    // Cut only after the last step, so the copy may grow past the limit in between.
    if (bytes.size() > maxLength)
        bytes.resize(maxLength);
    return bytes;
}

// Matches arg by prefix and stores what follows the "=" in value; value stays untouched when the
// name differs.
bool Option(const char* arg, const char* name, std::string* value)
{
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0)
        return false;
    *value = arg + length;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 3;
    unsigned seed = 1;
    size_t maxLength = 20000;
    std::vector<Bytes> inputs;
    std::vector<Bytes> tokens;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (Option(argv[i], "-max_total_time=", &value))
            seconds = std::stod(value);
        else if (Option(argv[i], "-seed=", &value))
            seed = static_cast<unsigned>(std::stoul(value));
        else if (Option(argv[i], "-max_len=", &value))
            maxLength = std::stoul(value);
        else if (Option(argv[i], "-dict=", &value))
            LoadDictionary(value, &tokens);
        else if (argv[i][0] != '-')
            LoadFolder(argv[i], &inputs);
    }
    // Without a corpus one empty input stands in, so Mutate has something to start from and
    // insertions can build on it.
    if (inputs.empty())
        inputs.emplace_back();

    uint64_t runs = 0;
    // The corpus runs first and in full, whatever the time limit, and its inputs are not cut to
    // maxLength.
    for (const Bytes& input : inputs) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
    }
    // The seed fixes the sequence of draws, but these pick inputs by index, so repeating a run
    // also needs the same inputs in the same order.
    std::mt19937 random(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // The time is checked between runs only, so a slow harness call can overrun the limit. Mutated
    // inputs are not added to inputs; each starts again from the loaded ones.
    while (std::chrono::steady_clock::now() < end) {
        const Bytes input = Mutate(inputs, tokens, random, maxLength);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
    }
    // Covers the mutation phase alone, whereas runs also counts the corpus inputs.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("Done %llu runs in %.0f second(s)\n", static_cast<unsigned long long>(runs), elapsed);
    return 0;
}
