/*
 * Builds sample JSON by walking an output definition recursively. exampleOutputJSON starts at
 * level 0; exampleObjectJSON and exampleValueJSON then call each other, going one level deeper for
 * each nested object or array. A property's name travels down with its kind, because the sample
 * functions choose a leaf's value from that name. Keys and string values pass through jsonQuoted,
 * while numbers and booleans are written bare.
 */
#include "screens/agents/ExampleOutput.hpp"

#include <QStringList>
#include <QTextBoundaryFinder>
#include <initializer_list>

#include "ui/Text.hpp"

namespace lumisk::screens {

namespace {

// Matches case exactly, so callers pass a name already in lower case and needles written the same
// way.
bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles)
        if (text.contains(QLatin1String(needle))) return true;
    return false;
}

qsizetype characterCount(const QString& text)
{
    // Counts graphemes, not UTF-16 units: an "e" followed by a combining accent is one. Empty text
    // gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString indent(int level)
{
    return QString(2 * level, QLatin1Char(' '));
}

QString keyOf(const wire::AgentProperty& property)
{
    // A property without a name stands under "field", and that word also picks its sample: a
    // string becomes "example field".
    return property.name.empty() ? QStringLiteral("field") : ui::qs(property.name);
}

}  // namespace

// Escapes by code point, not by user-perceived character: a quotation mark with a combining mark
// after it, or a CR LF pair, would otherwise be copied raw and end the string or break the line.
QString jsonQuoted(const QString& text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '"':
                quoted += QLatin1String("\\\"");
                break;
            case '\\':
                quoted += QLatin1String("\\\\");
                break;
            case '\n':
                quoted += QLatin1String("\\n");
                break;
            case '\t':
                quoted += QLatin1String("\\t");
                break;
            case '\r':
                quoted += QLatin1String("\\r");
                break;
            default:
                if (c.unicode() < 0x20)
                    quoted +=
                        QStringLiteral("\\u%1").arg(static_cast<uint>(c.unicode()), 4, 16, QLatin1Char('0'));
                else
                    quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString sampleString(const QString& name)
{
    // The order of tests decides between overlapping names: "updateTime" contains "date" and gets
    // the date, not the time. The "at" ending needs five characters, so "createdAt" is a date
    // while "chat" falls through to "example chat".
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("email"))) return QStringLiteral("jane.doe@example.com");
    if (containsAny(lower, {"url", "link"})) return QStringLiteral("https://example.com");
    if (lower.contains(QLatin1String("date")) ||
        (lower.endsWith(QLatin1String("at")) && characterCount(lower) >= 5))
        return QStringLiteral("2026-10-03");
    if (lower.contains(QLatin1String("time"))) return QStringLiteral("14:30");
    if (lower.contains(QLatin1String("phone"))) return QStringLiteral("+1 555 0100");
    if (lower.endsWith(QLatin1String("id"))) return QStringLiteral("a1b2c3");
    if (lower.contains(QLatin1String("title"))) return QStringLiteral("Example title");
    if (lower.contains(QLatin1String("name"))) return QStringLiteral("Jane Doe");
    if (containsAny(lower, {"summary", "description", "reason", "explanation"}))
        return QStringLiteral("A short, clear explanation.");
    if (containsAny(lower, {"tag", "keyword", "label", "category"})) return QStringLiteral("example");
    if (containsAny(lower, {"language", "lang"})) return QStringLiteral("en");
    if (lower.contains(QLatin1String("question"))) return QStringLiteral("What does this cover?");
    if (containsAny(lower, {"answer", "text", "content", "body"}))
        return QStringLiteral("Generated text goes here.");
    // Uses the name as typed, not its lower-cased copy.
    return QStringLiteral("example ") + name;
}

QString sampleInteger(const QString& name)
{
    const QString lower = name.toLower();
    // The earlier test wins here too: "yearCount" gives 2026, not 3.
    if (lower.contains(QLatin1String("year"))) return QStringLiteral("2026");
    if (lower.contains(QLatin1String("age"))) return QStringLiteral("34");
    if (containsAny(lower, {"priority", "rank", "level"})) return QStringLiteral("2");
    if (containsAny(lower, {"count", "number", "quantity"})) return QStringLiteral("3");
    return QStringLiteral("42");
}

QString sampleDouble(const QString& name)
{
    const QString lower = name.toLower();
    if (containsAny(lower, {"score", "confidence", "probability", "ratio"})) return QStringLiteral("0.87");
    if (containsAny(lower, {"price", "amount", "cost"})) return QStringLiteral("19.99");
    return QStringLiteral("3.5");
}

QString singularElementName(const QString& name)
{
    const qsizetype count = characterCount(name);
    // The length limits keep a name from vanishing: "s" stays "s". A double s is no plural ending,
    // so "address" is left alone.
    if (name.endsWith(QLatin1String("ies")) && count >= 4) return name.chopped(3) + QLatin1Char('y');
    if (name.endsWith(QLatin1Char('s')) && !name.endsWith(QLatin1String("ss")) && count >= 2)
        return name.chopped(1);
    return name;
}

QString exampleObjectJSON(const std::vector<wire::AgentProperty>& properties, int level)
{
    if (properties.empty()) return QStringLiteral("{}");
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(properties.size()));
    for (const auto& property : properties) {
        const QString key = keyOf(property);
        // The value gets the property's own level, so the closing bracket of a nested object or
        // array lines up under its key.
        lines << indent(level + 1) + jsonQuoted(key) + QStringLiteral(": ") +
                     exampleValueJSON(property.kind, key, level + 1);
    }
    // The opening brace has no indent: it follows a key, or an array has already indented it.
    return QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') + indent(level) +
           QLatin1Char('}');
}

QString exampleValueJSON(const wire::PropertyKind& kind, const QString& name, int level)
{
    using BaseKind = wire::PropertyKind::BaseKind;
    switch (kind.baseKind()) {
        case BaseKind::object:
            return exampleObjectJSON(*kind.objectProperties(), level);
        case BaseKind::array:
            // An array shows one element. "tags" at level 1 puts "example" behind four spaces,
            // made under the name "tag", and the closing bracket behind two.
            return QStringLiteral("[\n") + indent(level + 1) +
                   exampleValueJSON(*kind.arrayElement(), singularElementName(name), level + 1) +
                   QLatin1Char('\n') + indent(level) + QLatin1Char(']');
        case BaseKind::enumeration: {
            const auto& cases = *kind.enumerationCases();
            // An enumeration without cases still needs a value inside an object, hence "value".
            return jsonQuoted(cases.empty() ? QStringLiteral("value") : ui::qs(cases.front().name));
        }
        case BaseKind::string:
            return jsonQuoted(sampleString(name));
        case BaseKind::int_:
            return sampleInteger(name);
        case BaseKind::double_:
            return sampleDouble(name);
        // Booleans leave the switch for the return below it.
        case BaseKind::bool_:
            break;
    }
    return QStringLiteral("true");
}

std::optional<QString> exampleOutputJSON(const wire::AgentOutputKind& output)
{
    // Each accessor is tested for null before use; a definition with nothing to show falls through
    // to no example.
    if (const auto* cases = output.enumerationCases(); cases && !cases->empty())
        return jsonQuoted(ui::qs(cases->front().name));
    if (const auto* properties = output.objectProperties(); properties && !properties->empty())
        return exampleObjectJSON(*properties, 0);
    return std::nullopt;
}

}  // namespace lumisk::screens
