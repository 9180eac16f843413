#pragma once
// The example of an output shown under its summary: JSON text made from the definition alone, with
// made-up sample values chosen by property name. Pure functions; any thread.
//
// The example is always valid JSON, whatever names the user typed: a name becomes a JSON string
// with every quotation mark, backslash and control character escaped.

#include <QString>

#include "model/AgentRecords.hpp"

namespace lumisk::screens {

// `text` as a JSON string literal, quotation marks included.
QString jsonQuoted(const QString& text);

// Made-up values chosen by the lower-cased name; the first matching rule wins.
QString sampleString(const QString& name);   // the text, unquoted
QString sampleInteger(const QString& name);  // decimal digits
QString sampleDouble(const QString& name);   // a number with a decimal point

// The name an array's one sample element is made under: categories → category, tags → tag.
QString singularElementName(const QString& name);

// The example object of `properties`, its properties indented two spaces per level beyond `level`.
QString exampleObjectJSON(const std::vector<wire::AgentProperty>& properties, int level);
// One example value of `kind`, standing under the key `name` at `level`.
QString exampleValueJSON(const wire::PropertyKind& kind, const QString& name, int level);

// The example of a whole output: the first case's name for an enumeration, the example object for
// an object; nothing for text, an enumeration without cases and an object without properties.
std::optional<QString> exampleOutputJSON(const wire::AgentOutputKind& output);

}  // namespace lumisk::screens
