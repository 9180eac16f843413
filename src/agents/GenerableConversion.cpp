// Output-type conversion: one parsed type into an agent's output definition, with a warning for
// everything that couldn't be carried over as written.

#include <algorithm>
#include <unordered_set>

#include "agents/GenerableImporter.hpp"
#include "agents/GenerableTypeScopes.hpp"

namespace lumisk::agents::GenerableImporter {

using wire::AgentEnumCase;
using wire::AgentOutputKind;
using wire::AgentProperty;
using wire::PropertyKind;

namespace {

bool isOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Matches the exact, case-sensitive spelling, and an empty result means the name isn't in the
// table. All integer widths collapse to one kind, so `UInt8` and `Int64` both become Int and their
// ranges are lost. convertTypeRef asks twice: before the lookup of declared types for a plain
// name, and after it for a qualified one.
std::optional<PropertyKind> primitiveKind(const std::string& name)
{
    if (isOneOf(name, {"String", "Substring"})) return PropertyKind{PropertyKind::String{}};
    if (isOneOf(name,
                {"Int", "Int8", "Int16", "Int32", "Int64", "UInt", "UInt8", "UInt16", "UInt32", "UInt64"}))
        return PropertyKind{PropertyKind::Int{}};
    if (isOneOf(name, {"Double", "Float", "Float16", "Float32", "Float64", "CGFloat", "Decimal"}))
        return PropertyKind{PropertyKind::Double{}};
    if (name == "Bool") return PropertyKind{PropertyKind::Bool{}};
    return std::nullopt;
}

// Asked only after the lookup of declared types has failed, so a type called `Date` that the code
// itself declares is converted from its declaration and never reaches this list.
bool isNonGenerableFoundationType(const std::string& name)
{
    return isOneOf(name, {"Date", "URL", "UUID", "Data", "Character", "GeneratedContent"});
}

std::string quoted(const std::string& name)
{
    return "`" + name + "`";
}

std::string notGenerableMessage(const std::string& name)
{
    return quoted(name) +
           " isn't marked @Generable. It was imported anyway; add @Generable before using it with guided "
           "generation.";
}

// The fallback for whatever can't be represented. Callers warn first, so the property stays in the
// output and the user learns that its type was replaced.
PropertyKind stringKind()
{
    return PropertyKind{PropertyKind::String{}};
}

// State of one conversion. Types are known by address: within one file, the address of the type
// that a qualified name finds stands for that name.
class ConversionContext {
public:
    // REQUIRES: file outlives the context.
    explicit ConversionContext(const ParsedFile& file) : scopes(file.types) {}

    TypeScopes scopes;
    std::vector<GenerableImportWarning> warnings;
    // Holds what `warnings` already contains. The vector keeps the order of discovery, and this
    // set makes the duplicate check cheap.
    std::unordered_set<GenerableImportWarning, GenerableImportWarningHash> seen;
    // Types already reported as not @Generable, so one used by several properties is reported
    // once. The root never enters this set; convert warns about it separately.
    std::unordered_set<const ParsedType*> warnedNonGenerable;

    // Records a warning unless the same line and message were recorded before.
    void warn(std::optional<int> line, std::string message)
    {
        GenerableImportWarning warning{line, std::move(message)};
        // The insert copies the warning into the set, which is why moving it into the vector
        // afterwards is sound.
        if (seen.insert(warning).second) warnings.push_back(std::move(warning));
    }

    // Warns about a @Generable description that couldn't be read.
    void checkTypeDescription(const ParsedType& type)
    {
        if (type.hasNonLiteralDescription)
            warn(type.line, "The @Generable description on " + quoted(type.qualifiedName) +
                                " isn't a plain string literal, so it couldn't be read.");
    }

    // Each call makes new cases with new ids, so an enum used by two properties is imported twice,
    // and its cases count twice towards the member limit. An enum without cases gives an empty
    // list and a warning rather than a failure.
    std::vector<AgentEnumCase> convertEnum(const ParsedType& type)
    {
        checkTypeDescription(type);
        if (type.cases.empty()) {
            warn(type.line, "Enum " + quoted(type.qualifiedName) + " has no cases.");
            return {};
        }
        if (std::any_of(type.cases.begin(), type.cases.end(),
                        [](const ParsedCase& c) { return c.hasPayload; }))
            warn(type.line, "Enum " + quoted(type.qualifiedName) +
                                " has cases with associated values. Only the case names were imported — the "
                                "builder's enums don't carry payloads.");
        std::vector<AgentEnumCase> cases;
        cases.reserve(type.cases.size());
        for (const auto& c : type.cases) {
            // Only the guide is dropped: the case itself is still imported, with its own
            // description.
            if (c.hasGuide)
                warn(c.line,
                     "The @Guide on case " + quoted(c.name) +
                         " was ignored — @Guide applies to stored properties, not enum cases. Use a /// "
                         "documentation comment to describe the case.");
            cases.push_back({Uuid::make(), c.name, c.description});
        }
        members_ += cases.size();
        return cases;
    }

    // visiting: the structures on the current path; depth: the level of the structure's own kind
    // (0 for the output itself), counted as wire::kMaxPropertyKindDepth counts it.
    std::vector<AgentProperty> convertStruct(const ParsedType& type,
                                             std::unordered_set<const ParsedType*>& visiting,
                                             std::size_t depth)
    {
        checkTypeDescription(type);
        if (type.properties.empty()) {
            warn(type.line, quoted(type.qualifiedName) + " has no stored properties.");
            return {};
        }
        std::vector<AgentProperty> properties;
        for (const auto& p : type.properties) {
            // Without a type there is no kind to make, so the property leaves no field behind.
            // Skipping here also means that nothing else about it is reported, such as its guide
            // or constraints.
            if (!p.type) {
                warn(p.line,
                     quoted(p.name) +
                         " has no type annotation — @Generable needs an explicit type, so it was skipped.");
                continue;
            }
            const TypeRef* written = &*p.type;
            bool isOptional = false;
            while (const auto* optional = std::get_if<TypeRef::Optional>(&written->value)) {
                written = &*optional->wrapped;
                isOptional = true;
            }
            // The kind of a property sits one level below the structure that holds it: the root is
            // converted at depth 0, so its properties have kinds at level 1.
            PropertyKind kind = convertTypeRef(*written, p.name, p.line, type, visiting, depth + 1);

            // A guide description takes precedence over the documentation comment; the two are
            // never joined.
            std::optional<std::string> description = p.guideDescription ? p.guideDescription : p.docComment;
            if (p.hasNonLiteralDescription)
                warn(p.line, "The @Guide description on " + quoted(p.name) +
                                 " isn't a plain string literal, so it couldn't be read.");
            // The type's own @Generable description describes the property when it has none.
            const TypeRef::Named* named = innermostName(*written);
            // This looks at the name as written, not at the converted kind, so a property that
            // fell back to String because of recursion or depth can still take over the
            // description of the declared type.
            if (const ParsedType* used = named ? declaredType(*named, type) : nullptr;
                used && used->description && !used->description->empty()) {
                if (!description)
                    description = used->description;
                else
                    warn(p.line,
                         "The @Generable description on " + quoted(used->qualifiedName) +
                             " was dropped for " + quoted(p.name) +
                             ", which has its own description. Add it to that description if the model "
                             "needs it.");
            }
            if (p.hasNonLiteralAnyOf)
                warn(p.line,
                     "The `.anyOf` values on " + quoted(p.name) +
                         " aren't string literals, so they couldn't be read and no choices were imported. "
                         "Write the values out in the @Guide, like .anyOf([\"a\", \"b\"]), to import "
                         "them.");
            // Runs after the type conversion because it rewrites the finished kind. An empty list
            // leaves the kind alone, since it would otherwise yield an enumeration without cases.
            if (p.anyOf && !p.anyOf->empty()) applyAnyOf(*p.anyOf, p, kind);
            if (!p.constraints.empty()) {
                std::string joined;
                for (const auto& constraint : p.constraints)
                    joined += (joined.empty() ? "" : ", ") + constraint;
                std::string combined = description.value_or("");
                // With the description "Age" and the constraints "a" and "b" the text becomes "Age
                // — Constraint: a, b"; without a description it is just "Constraint: a, b".
                combined += (combined.empty() ? "" : " — ") + ("Constraint: " + joined);
                description = std::move(combined);
                warn(p.line,
                     quoted(p.name) + " has " + joined +
                         ". The builder has no constraint fields yet, so it was kept as description text — "
                         "the model sees it, but it isn't enforced.");
            }
            // Empty text is stored as no description. This can only apply to a property without
            // constraints, because those always add text.
            if (description && description->empty()) description.reset();
            properties.push_back({Uuid::make(), p.name, std::move(kind), std::move(description), isOptional});
        }
        // Added only once all properties are done, so while nested types are being converted the
        // total doesn't yet include the fields of the structures around them.
        members_ += properties.size();
        return properties;
    }

    // The declared type a written name means inside from, as the conversion reads it: a plain
    // name from the table of standard types never means a declared type.
    const ParsedType* declaredType(const TypeRef::Named& named, const ParsedType& from) const
    {
        // Must stay in step with the order in convertTypeRef. If the code declares its own `Int`
        // inside `Outer`, a plain `Int` still means the standard type, while `Outer.Int` has a
        // path that differs from its name and is looked up.
        if (named.path == named.name && primitiveKind(named.name)) return nullptr;
        return scopes.resolve(named.path, from);
    }

    // from: the structure whose property is being converted; written names are looked up there.
    // depth: the level of the kind made here (a property's own kind is level 1). An array or a
    // structure at the last level the runtime accepts would hold kinds below it: it becomes String.
    PropertyKind convertTypeRef(const TypeRef& type, const std::string& property, int line,
                                const ParsedType& from, std::unordered_set<const ParsedType*>& visiting,
                                std::size_t depth)
    {
        // convertStruct has already removed the outer optionals, so this is reached for one inside
        // an array, such as the element of `[Int?]`, which is imported as `[Int]`.
        if (const auto* optional = std::get_if<TypeRef::Optional>(&type.value)) {
            warn(line,
                 quoted(property) +
                     " has an optional nested inside another type (like `[T?]`). That isn't supported, so it "
                     "was imported as non-optional.");
            // An optional is no level of the output: every layer is dropped here, without recursion.
            const TypeRef* wrapped = &*optional->wrapped;
            while (const auto* inner = std::get_if<TypeRef::Optional>(&wrapped->value))
                wrapped = &*inner->wrapped;
            return convertTypeRef(*wrapped, property, line, from, visiting, depth);
        }
        if (const auto* unsupported = std::get_if<TypeRef::Unsupported>(&type.value)) {
            warn(line, quoted(property) + " uses " + unsupported->description +
                           ", which the builder can't represent. It was imported as String.");
            return stringKind();
        }
        if (const auto* array = std::get_if<TypeRef::Array>(&type.value)) {
            if (depth >= wire::kMaxPropertyKindDepth) return tooDeep(property, line);
            // Each array uses up a level: for a property of type `[[Int]]` the arrays are at
            // levels 1 and 2 and the Int at level 3.
            return PropertyKind{PropertyKind::Array{
                convertTypeRef(*array->element, property, line, from, visiting, depth + 1)}};
        }

        const auto& named = std::get<TypeRef::Named>(type.value);
        if (named.path == named.name)
            if (auto primitive = primitiveKind(named.name)) return *primitive;
        if (const ParsedType* found = declaredType(named, from)) {
            const ParsedType& declared = *found;
            // Only types on the current path count as recursion. If A holds B and B holds A, the
            // inner A becomes String; two properties of A that both use B are each expanded in
            // full.
            if (visiting.count(found)) {
                warn(line,
                     quoted(property) + " refers back to " + quoted(declared.qualifiedName) +
                         " recursively. Recursive types can't be represented, so it was imported as String.");
                return stringKind();
            }
            // Checked before a declared type is expanded, not while its members are added, so the
            // total can pass the limit by the members of types already under way. Standard types
            // add no expansion and aren't stopped here.
            if (members_ >= kMaxConvertedMembers) {
                // Types that use each other many times over would otherwise expand without bound.
                warn(line, quoted(property) + " would make the output too large (over " +
                               std::to_string(kMaxConvertedMembers) +
                               " fields and cases), so it was imported as String.");
                return stringKind();
            }
            if (!declared.isGenerable && warnedNonGenerable.insert(found).second)
                warn(declared.line, notGenerableMessage(declared.qualifiedName));
            if (declared.kind == ParsedType::Kind::enumeration)
                return PropertyKind{PropertyKind::Enumeration{convertEnum(declared)}};
            // An enumeration has returned by now and a structure without properties has nothing
            // below it, so both are still accepted at the last level.
            if (depth >= wire::kMaxPropertyKindDepth && !declared.properties.empty())
                return tooDeep(property, line);
            visiting.insert(found);
            auto properties = convertStruct(declared, visiting, depth);
            // Taken off the path again so that a sibling property can use the same type without
            // being mistaken for recursion.
            visiting.erase(found);
            return PropertyKind{PropertyKind::Object{std::move(properties)}};
        }
        // A qualified standard name, such as Swift.Int.
        if (auto primitive = primitiveKind(named.name)) return *primitive;
        if (isNonGenerableFoundationType(named.name)) {
            warn(line,
                 quoted(property) + " is a " + quoted(named.path) +
                     ", which isn't Generable. It was imported as String (e.g. ask for ISO 8601 text and "
                     "convert it yourself).");
            return stringKind();
        }
        warn(line,
             "Type " + quoted(named.path) + " (used by " + quoted(property) +
                 ") isn't declared in this code. Paste its declaration too, or it stays imported as String.");
        return stringKind();
    }

private:
    PropertyKind tooDeep(const std::string& property, int line)
    {
        warn(line, quoted(property) + " is nested more than " + std::to_string(wire::kMaxPropertyKindDepth) +
                       " levels deep. Deeper levels can't be represented, so it was imported as String.");
        return stringKind();
    }

    // anyOf turns a String (or [String]) into an enumeration of the given values.
    void applyAnyOf(const std::vector<std::string>& values, const ParsedProperty& p, PropertyKind& kind)
    {
        std::vector<AgentEnumCase> cases;
        cases.reserve(values.size());
        for (const auto& value : values) cases.push_back({Uuid::make(), value, std::nullopt});
        members_ += cases.size();
        // Tests the converted kind, so a property whose type fell back to String qualifies too:
        // one of an undeclared type with the values "a" and "b" ends up as an enumeration of those
        // two.
        if (std::holds_alternative<PropertyKind::String>(kind.value)) {
            kind = PropertyKind{PropertyKind::Enumeration{std::move(cases)}};
            return;
        }
        if (auto* array = std::get_if<PropertyKind::Array>(&kind.value)) {
            // Looks through one array level only. A `[[String]]` keeps its kind and gets the
            // warning below.
            if (std::holds_alternative<PropertyKind::String>((*array->element).value)) {
                *array->element = PropertyKind{PropertyKind::Enumeration{std::move(cases)}};
                return;
            }
        }
        warn(p.line, "`.anyOf` on " + quoted(p.name) + " only applies to String properties; it was ignored.");
    }

    // Fields and cases made so far in the whole conversion. It only grows, and convertTypeRef
    // compares it with kMaxConvertedMembers.
    std::size_t members_ = 0;
};

// An output definition has no description of its own, so the root's is dropped.
void warnRootDescription(ConversionContext& context, const ParsedType& root)
{
    if (root.description && !root.description->empty())
        context.warn(root.line,
                     "The @Generable description on " + quoted(root.qualifiedName) +
                         " was dropped — an output definition has no description of its own. Put it in "
                         "the agent's instructions if the model needs it.");
}

}  // namespace

// Tries the name as a qualified one first, then as a simple name, and returns nothing if neither
// matches. Otherwise it always returns a result: problems inside the type become warnings, with
// String in place of what can't be carried over.
std::optional<Conversion> convert(const ParsedFile& file, std::string_view typeName)
{
    ConversionContext context(file);
    const ParsedType* found = context.scopes.find(typeName);
    if (!found)
        for (const auto& type : file.types)
            if (type.name == typeName) found = &type;  // the later one wins
    if (!found) return std::nullopt;
    const ParsedType& root = *found;

    // The parser's warnings go first and through warn, so they lead the list and a repeat of one
    // during the conversion is dropped.
    for (const auto& warning : file.warnings) context.warn(warning.line, warning.message);
    Conversion result{AgentOutputKind::text(), {}};
    if (root.kind == ParsedType::Kind::enumeration) {
        warnRootDescription(context, root);
        result.output = AgentOutputKind::enumeration(context.convertEnum(root));
    } else {
        if (root.isGeneric)
            context.warn(root.line,
                         quoted(root.qualifiedName) +
                             " is generic — @Generable output types can't be generic, so its generic "
                             "parameters were ignored.");
        warnRootDescription(context, root);
        // The root starts on the path, so a property that refers back to it is caught at the first
        // occurrence instead of expanding the root once more.
        std::unordered_set<const ParsedType*> visiting{&root};
        result.output = AgentOutputKind::object(context.convertStruct(root, visiting, 0));
    }
    // The root is never reached through convertTypeRef's check, which covers only types used by
    // properties, so it needs its own.
    if (!root.isGenerable) context.warn(root.line, notGenerableMessage(root.qualifiedName));
    result.warnings = std::move(context.warnings);
    return result;
}

}  // namespace lumisk::agents::GenerableImporter
