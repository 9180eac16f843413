// Type importer throughput on a generated 5 MB Swift file of app-style declarations.
#include <benchmark/benchmark.h>

#include <string>

#include "agents/GenerableImporter.hpp"
#include "agents/SwiftLexer.hpp"

namespace {

namespace GI = lumisk::agents::GenerableImporter;

// One block of realistic declarations; n keeps names unique.
std::string block(int n)
{
    // The types of a block name each other by the same n, so block(7) is complete in itself: Plan7
    // holds an array of Step7, which is nested in it, and Step7 has a Kind7 that is declared only
    // after both.
    const std::string s = std::to_string(n);
    // Beside the plain stored properties stand a static let, a computed property, a function with
    // a closure, an extension with string interpolation and an enum case with a payload, so the
    // input also has nested braces and escapes.
    return "/// A proposed plan, number " + s +
           ".\n"
           "@Generable\n"
           "struct Plan" +
           s +
           ": Equatable {\n"
           "    /// The headline shown on the card.\n"
           "    @Guide(description: \"An exciting name for the plan\")\n"
           "    let title: String\n"
           "    @Guide(description: \"How demanding it is\", .anyOf([\"relaxed\", \"balanced\", "
           "\"packed\"]))\n"
           "    var pace: String\n"
           "    @Guide(.count(3))\n"
           "    var steps: [Step" +
           s +
           "]\n"
           "    var budget: Double?\n"
           "    var tags: [String]?\n"
           "    static let placeholder = Plan" +
           s +
           "(title: \"\", pace: \"relaxed\", steps: [], budget: nil)\n"
           "    var isEmpty: Bool { steps.isEmpty }\n"
           "    func step(_ number: Int) -> Step" +
           s +
           "? { steps.first { $0.number == number } }\n"
           "\n"
           "    @Generable\n"
           "    struct Step" +
           s +
           ": Equatable {\n"
           "        /* The step's title, in a few words. */\n"
           "        let title: String\n"
           "        @Guide(.range(1...14)) var number: Int\n"
           "        let kind: Kind" +
           s +
           "\n"
           "    }\n"
           "}\n"
           "\n"
           "@Generable\n"
           "enum Kind" +
           s +
           ": String, CaseIterable {\n"
           "    /// Sightseeing and walking tours.\n"
           "    case sightseeing\n"
           "    case foodAndDining, shopping\n"
           "    case custom(String)\n"
           "}\n"
           "\n"
           "extension Plan" +
           s +
           " {\n"
           "    var summary: String { \"\\(title) at a \\(pace) pace\" }\n"
           "}\n\n";
}

const std::string& source()
{
    // Built on the first call and kept until the program ends, so the benchmarks share one text.
    // Each takes its reference before its loop, which leaves the generation out of the timing.
    static const std::string text = [] {
        std::string out;
        // The size is tested before a block is added, so the text ends with a whole block and
        // passes 5,242,880 bytes by less than one block's length.
        for (int n = 0; out.size() < 5 * 1024 * 1024; ++n) out += block(n);
        return out;
    }();
    return text;
}

void BM_Tokenize(benchmark::State& state)
{
    const std::string& text = source();
    for (auto _ : state) benchmark::DoNotOptimize(lumisk::agents::SwiftLexer::tokenize(text));
    // The rate is worked out from the bytes of all iterations together: 20 passes over 5,242,880
    // bytes would count as 104,857,600.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

// What the import sheet does on every edit: validate, tokenize, parse, sort by line.
void BM_Parse(benchmark::State& state)
{
    const std::string& text = source();
    for (auto _ : state) benchmark::DoNotOptimize(GI::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Parse plus the picker lists and the conversion of the first root.
void BM_ParseAndConvert(benchmark::State& state)
{
    const std::string& text = source();
    for (auto _ : state) {
        const auto parsed = GI::parse(text);
        const auto roots = GI::rootTypes(parsed.value());
        // One root is converted, however many there are, while the parse covers the whole text.
        // The generated text must therefore parse and give at least one root.
        benchmark::DoNotOptimize(GI::convert(parsed.value(), roots.front().name));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
