// lumisk-stand-in-model: serves the stand-in model server on 127.0.0.1 so the studio can be tried end to
// end without a real model. A test double with canned answers, not a model.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "StandInModelServer.hpp"
#include "lumisk/text/Text.hpp"

namespace {

void usage()
{
    std::cout << "Usage: lumisk-stand-in-model [--port N] [--model NAME]... [--embedding-dimension N]\n"
                 "Serves a scripted stand-in for an OpenAI-compatible model server on 127.0.0.1\n"
                 "(a test double with canned answers, not a model). Default port 8080, model \"stand-in\".\n";
}

// Accepts only a complete decimal number within low..high, both ends included. On failure out is
// left untouched, so the caller's earlier value survives.
bool readInt(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The end pointer catches what strtol lets pass: "" or "abc" leaves end at text, and "80x"
    // stops at the x. A number too big for long comes back as LONG_MAX or LONG_MIN, which the
    // range check rejects for the limits used here.
    if (end == text || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    lumisk::standin::StandInOptions options;
    options.port = 8080;
    // Start with no names so that --model entries replace any preset list instead of adding to it.
    options.models.clear();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Guards each argv[++i] below. A value option given last matches no branch and ends in the
        // unknown-argument case.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg == "--port" && hasValue) {
            // The increment consumes the value, so the loop doesn't read it as an option next.
            if (!readInt(argv[++i], 0, 65535, options.port)) {
                std::cerr << "--port needs a number from 0 to 65535\n";
                return 2;
            }
        } else if (arg == "--model" && hasValue) {
            options.models.emplace_back(argv[++i]);
        } else if (arg == "--embedding-dimension" && hasValue) {
            if (!readInt(argv[++i], 1, 4096, options.embeddingDimension)) {
                std::cerr << "--embedding-dimension needs a number from 1 to 4096\n";
                return 2;
            }
        } else {
            std::cerr << lumisk::text::printedLine("Unknown argument: " + lumisk::text::quotedValue(arg))
                      << "\n";
            usage();
            return 2;
        }
    }
    if (options.models.empty()) options.models = {"stand-in"};

    lumisk::standin::StandInModelServer server(options);
    if (!server.listening()) {
        std::cerr << "Couldn't listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }
    // std::endl flushes, so a script reading piped output gets the address before wait() is
    // entered.
    std::cout << "Stand-in model server (a test double, not a model) at " << server.baseURL() << std::endl;
    server.wait();
    return 0;
}
