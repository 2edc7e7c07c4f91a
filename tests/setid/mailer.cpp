// Stands in for the alarm mailer of the set-id tests: appends its
// arguments and the message it reads to mail.log beside itself.
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string self = argv[0];
    std::string log = self.substr(0, self.rfind('/') + 1) + "mail.log";
    FILE* out = std::fopen(log.c_str(), "a");
    if (!out)
        return 1;
    std::fprintf(out, "mail to:");
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, " %s", argv[i]);
    std::fprintf(out, "\n");
    int c;
    while ((c = std::getchar()) != EOF)
        std::fputc(c, out);
    std::fclose(out);
    return 0;
}
