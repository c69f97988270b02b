// zlv-secretlayouts DIR: the texts of testsupport/SecretLayouts.h as files, for the tests that run
// a report in a shell: DIR/secrets.txt holds every layout with a secret, one after the other, a
// line feed after each; DIR/secrets.masked what the rule for secrets must leave of them, the same
// way; DIR/plain.txt every text without a secret.

#include "testsupport/SecretLayouts.h"

#include <cstdio>
#include <string>

namespace {

bool writeFile(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "wbx");
    if (!file)
        return false;
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string secrets;
    std::string masked;
    for (const SecretLayout& row : kSecretLayouts) {
        secrets += std::string(row.text) + "\n";
        masked += std::string(row.masked) + "\n";
    }
    std::string plain;
    for (const char* text : kNoSecretLayouts)
        plain += std::string(text) + "\n";
    const std::string dir = argv[1];
    if (!writeFile(dir + "/secrets.txt", secrets) || !writeFile(dir + "/secrets.masked", masked) ||
        !writeFile(dir + "/plain.txt", plain)) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
