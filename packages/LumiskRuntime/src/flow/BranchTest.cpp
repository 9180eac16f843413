#include "lumisk/flow/BranchTest.hpp"

#include <optional>

#include "lumisk/flow/FlowValues.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::flow {
namespace {

std::optional<double> numberOf(const wire::Value& value)
{
    if (value.isNumber()) return value.toReal();
    if (value.isString()) return text::readNumber(value.asString());
    return std::nullopt;
}

std::optional<bool> booleanInText(std::string_view text)
{
    const std::string lower = text::lowercased(text::trimWhitespace(text));
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

bool isEmptyValue(const wire::Value* field)
{
    if (!field || field->isNull()) return true;
    if (field->isString()) return text::trimWhitespace(field->asString()).empty();
    if (field->isArray()) return field->arraySize() == 0;
    return false;
}

bool equalsValue(const wire::Value& field, const std::string& value)
{
    const std::optional<double> left = numberOf(field);
    const std::optional<double> right = text::readNumber(value);
    if (left && right) return *left == *right;
    if (field.isBoolean()) {
        const std::optional<bool> expected = booleanInText(value);
        return expected && *expected == field.asBool();
    }
    return outputText(field) == value;
}

bool holds(const wire::Value* field, wire::WireBranchOperator op, const std::string& value)
{
    using Op = wire::WireBranchOperator;
    if (op == Op::isEmpty) return isEmptyValue(field);
    if (!field) return false;
    switch (op) {
        case Op::equals:
            return equalsValue(*field, value);
        case Op::contains:
            return text::lowercased(outputText(*field)).find(text::lowercased(value)) != std::string::npos;
        case Op::greaterThan:
        case Op::lessThan: {
            const std::optional<double> left = numberOf(*field);
            const std::optional<double> right = text::readNumber(value);
            if (!left || !right) return false;
            return op == Op::greaterThan ? *left > *right : *left < *right;
        }
        case Op::isEmpty:
            break;
    }
    return false;
}

}  // namespace

BranchDecision decideBranch(const wire::Value& output, const std::string& field, wire::WireBranchOperator op,
                            const std::string& value)
{
    const wire::Value* actual = output.find(field);
    BranchDecision decision;
    decision.holds = holds(actual, op, value);
    decision.detail = field + " " + std::string(wire::textOf(op));
    if (!value.empty()) decision.detail += " " + value;
    decision.detail += " (got " + (actual ? outputText(*actual) : std::string("nothing")) + ") -> ";
    decision.detail += decision.holds ? "true" : "false";
    return decision;
}

}  // namespace lumisk::flow
