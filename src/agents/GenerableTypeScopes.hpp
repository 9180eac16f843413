#pragma once
// Where a written type name leads among the types of one parse, the way Swift looks names up.
//
// The qualified names of the types form a tree: the file's top level holds the outermost names,
// and each name holds the types declared inside it (an extension's nested types sit under the
// type it extends, declared or not). A written name used inside a type is looked for among that
// type's nested types first, then outward scope by scope up to the top level; a dotted name
// must match by its whole path at one of those places. Of several types with one qualified name
// the later one in the list is found, as it shadows the earlier.
//
// Built in time linear in the total length of the qualified names; a lookup walks at most one
// step per scope and per component. Not copyable; may be read from several threads once built.

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agents/GenerableImporter.hpp"

namespace lumisk::agents::GenerableImporter {

class TypeScopes {
public:
    // REQUIRES: types outlives this object and is not changed while it lives (it keeps pointers
    // to the types and views into their names).
    explicit TypeScopes(const std::vector<ParsedType>& types);
    TypeScopes(const TypeScopes&) = delete;
    TypeScopes& operator=(const TypeScopes&) = delete;

    // The type whose qualified name is exactly qualifiedName, or null.
    const ParsedType* find(std::string_view qualifiedName) const;

    // The declared type that path (a written name, dotted or not) means inside from, or null when
    // it names no declared type there. REQUIRES: from is one of the types given.
    const ParsedType* resolve(std::string_view path, const ParsedType& from) const;

    // A number standing for the qualified name of type: equal for types that share one.
    // REQUIRES: type is one of the types given.
    std::size_t scopeOf(const ParsedType& type) const { return nodeOfType_.at(&type); }

private:
    struct Node {
        std::size_t parent = 0;
        const ParsedType* type = nullptr;  // the type with this qualified name, if one is declared
    };
    struct Key {
        std::size_t parent;
        std::string_view name;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    // The node reached from node by the dotted path, or nothing.
    std::optional<std::size_t> walk(std::size_t node, std::string_view path) const;

    std::vector<Node> nodes_;  // nodes_[0] is the file's top level
    std::unordered_map<Key, std::size_t, KeyHash> children_;
    std::unordered_map<const ParsedType*, std::size_t> nodeOfType_;
};

// The named type a written type comes down to, looking through arrays and optionals; null for
// the forms that name no type.
const TypeRef::Named* innermostName(const TypeRef& type);

}  // namespace lumisk::agents::GenerableImporter
