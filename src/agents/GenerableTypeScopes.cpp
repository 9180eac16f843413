/*
 * Turns the dotted names of one parse into a tree stored in flat tables, where a child is looked
 * up by its parent's node number and one name component. The constructor alone adds nodes; find
 * and resolve both go through walk, which gives up at the first component with no child. A node
 * may exist without a type, so both look at the node's type as well.
 */
#include "agents/GenerableTypeScopes.hpp"

#include <functional>

namespace lumisk::agents::GenerableImporter {

namespace {

// The text up to the first "." of rest, and rest past that "." (empty after the last component).
std::string_view takeComponent(std::string_view& rest)
{
    const std::size_t dot = rest.find('.');
    const std::string_view component = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return component;
}

}  // namespace

std::size_t TypeScopes::KeyHash::operator()(const Key& key) const noexcept
{
    const std::size_t h = std::hash<std::string_view>{}(key.name);
    return h ^ (key.parent + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

TypeScopes::TypeScopes(const std::vector<ParsedType>& types) : nodes_(1)
{
    for (const ParsedType& type : types) {
        std::size_t node = 0;
        std::string_view rest = type.qualifiedName;
        do {
            const Key key{node, takeComponent(rest)};
            // nodes_.size() is the number a new node will get, so the push must follow whenever
            // the key was added. If "A.B" comes first, A becomes node 1 with a null type and B
            // node 2 with parent 1.
            const auto [child, added] = children_.try_emplace(key, nodes_.size());
            if (added) nodes_.push_back({node, nullptr});
            node = child->second;
        } while (!rest.empty());
        nodes_[node].type = &type;  // the later one wins
        nodeOfType_.emplace(&type, node);
    }
}

std::optional<std::size_t> TypeScopes::walk(std::size_t node, std::string_view path) const
{
    do {
        const auto child = children_.find(Key{node, takeComponent(path)});
        if (child == children_.end()) return std::nullopt;
        node = child->second;
    } while (!path.empty());
    return node;
}

const ParsedType* TypeScopes::find(std::string_view qualifiedName) const
{
    const auto node = walk(0, qualifiedName);
    return node ? nodes_[*node].type : nullptr;
}

const ParsedType* TypeScopes::resolve(std::string_view path, const ParsedType& from) const
{
    // Inside A.B, the path C is tried as A.B.C, then A.C, then C. Reaching a node without a type
    // doesn't end the search. The top level is its own parent, so the test for scope 0 is what
    // stops the loop.
    for (std::size_t scope = scopeOf(from);; scope = nodes_[scope].parent) {
        if (const auto node = walk(scope, path); node && nodes_[*node].type) return nodes_[*node].type;
        if (scope == 0) return nullptr;
    }
}

const TypeRef::Named* innermostName(const TypeRef& type)
{
    const TypeRef* t = &type;
    for (;;) {
        if (const auto* array = std::get_if<TypeRef::Array>(&t->value)) {
            t = &*array->element;
        } else if (const auto* optional = std::get_if<TypeRef::Optional>(&t->value)) {
            t = &*optional->wrapped;
        } else {
            return std::get_if<TypeRef::Named>(&t->value);
        }
    }
}

}  // namespace lumisk::agents::GenerableImporter
