// A branch step's test on a field of the size a model may send: an integer of 100,000 hexadecimal
// digits and a field of a megabyte, against a branch value typed in the flow and against another
// field-sized number, and "contains" over a field of 32 MiB. Each row decides one branch; the field is
// read from the model's reply first, as the runner reads it (its number keeps its text).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "lumisk/flow/BranchTest.hpp"
#include "lumisk/wire/Json.hpp"

namespace {

using namespace lumisk;
using Op = wire::WireBranchOperator;

constexpr std::size_t kMegabyte = 1 << 20;

// "0x" and `digits` hexadecimal digits, none of them zero.
std::string hexText(std::size_t digits, char last = 'f')
{
    std::string text = "0x";
    for (std::size_t i = 0; i + 1 < digits; ++i) text += "123456789abcdef"[i % 15];
    return text + last;
}

// `digits` decimal digits, none of them zero.
std::string decimalText(std::size_t digits, char last = '9')
{
    std::string text;
    for (std::size_t i = 0; i + 1 < digits; ++i) text += "123456789"[i % 9];
    return text + last;
}

wire::Value field(const std::string& json)
{
    Result<wire::Value> value =
        wire::parseJsonAsWritten(R"({"n":)" + json + "}", wire::RepeatedKeys::lastCounts);
    return value ? std::move(*value) : wire::Value();
}

void decide(benchmark::State& state, const wire::Value& output, Op op, const std::string& value,
            bool expected)
{
    for (auto _ : state) {
        const flow::BranchDecision decision = flow::decideBranch(output, "n", op, value);
        if (decision.holds != expected) state.SkipWithError("the branch decided otherwise");
        benchmark::DoNotOptimize(decision.detail.data());
    }
}

// A hexadecimal integer of `range(0)` digits as the field, a typed value past every double.
void HexFieldAgainstTypedValue(benchmark::State& state)
{
    const wire::Value output = field('"' + hexText(static_cast<std::size_t>(state.range(0))) + '"');
    decide(state, output, Op::greaterThan, "1e400", true);
}
BENCHMARK(HexFieldAgainstTypedValue)->Arg(100'000)->Arg(kMegabyte - 4)->Unit(benchmark::kMillisecond);

// Two hexadecimal integers of a megabyte that differ in their last digit.
void HexFieldAgainstHexValue(benchmark::State& state)
{
    const wire::Value output = field('"' + hexText(kMegabyte - 4, 'e') + '"');
    decide(state, output, Op::lessThan, hexText(kMegabyte - 4, 'f'), true);
}
BENCHMARK(HexFieldAgainstHexValue)->Unit(benchmark::kMillisecond);

// A decimal integer of a megabyte, as the model wrote it, against one that differs in its last digit.
void DecimalFieldAgainstDecimalValue(benchmark::State& state)
{
    const wire::Value output = field(decimalText(kMegabyte, '8'));
    decide(state, output, Op::lessThan, decimalText(kMegabyte, '9'), true);
}
BENCHMARK(DecimalFieldAgainstDecimalValue)->Unit(benchmark::kMillisecond);

// A hexadecimal integer of `range(0)` digits against a decimal of the same magnitude: their counts of
// digits don't decide, their leading digits do.
void HexFieldAgainstDecimalOfItsMagnitude(benchmark::State& state)
{
    const std::size_t digits = static_cast<std::size_t>(state.range(0));
    const wire::Value output = field('"' + hexText(digits) + '"');
    // 16^n lies between 10^(1.2041 n) and 10^(1.2042 n): this decimal has the integer's count of digits.
    const std::size_t decimalDigits =
        static_cast<std::size_t>(static_cast<double>(digits) * 1.2041199826559248);
    decide(state, output, Op::equals, "1e" + std::to_string(decimalDigits), false);
}
BENCHMARK(HexFieldAgainstDecimalOfItsMagnitude)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 16^n ("0x1" and n zeros) against a decimal that agrees with it in its first seven digits: the one
// pair that neither magnitudes nor leading digits decide, so the integer is written in decimal.
void HexFieldAgainstDecimalAgreeingInSevenDigits(benchmark::State& state)
{
    const std::size_t digits = static_cast<std::size_t>(state.range(0));
    const wire::Value output = field("\"0x1" + std::string(digits, '0') + '"');
    const long double exponent = static_cast<long double>(digits) * 4 * std::log10(2.0L);
    const long double whole = std::floor(exponent);
    char value[64];
    std::snprintf(value, sizeof value, "%.6Lfe%.0Lf", std::pow(10.0L, exponent - whole), whole);
    decide(state, output, Op::equals, value, false);
}
BENCHMARK(HexFieldAgainstDecimalAgreeingInSevenDigits)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

// "contains" over a field of 32 MiB of one letter, for a value of `range(0)` bytes that is the same
// letter but for its last one: a value that nearly matches everywhere and matches nowhere.
void FieldContainingANearMatch(benchmark::State& state)
{
    const wire::Value output(wire::Object{{"n", wire::Value(std::string(std::size_t{32} << 20, 'a'))}});
    std::string value(static_cast<std::size_t>(state.range(0)), 'a');
    value.back() = 'b';
    decide(state, output, Op::contains, value, false);
}
BENCHMARK(FieldContainingANearMatch)->Arg(16)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
