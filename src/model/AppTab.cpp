/*
 * One table pairs each page with its stored name, and the functions here all loop over it, so
 * text, parsing and page order stay in step.
 */
#include "model/AppTab.hpp"

#include <array>
#include <utility>

namespace lumisk::model {

namespace {

// The size must equal the number of rows. A larger one would add zeroed rows, which read as
// AppTab::project and list that page twice.
constexpr std::array<std::pair<AppTab, std::string_view>, 7> kTabTexts{{{AppTab::project, "Project"},
                                                                        {AppTab::sources, "Sources"},
                                                                        {AppTab::settings, "Settings"},
                                                                        {AppTab::index, "Index"},
                                                                        {AppTab::evaluation, "Evaluation"},
                                                                        {AppTab::playground, "Playground"},
                                                                        {AppTab::export_, "Export"}}};

}  // namespace

std::string_view appTabText(AppTab tab)
{
    for (const auto& [value, text] : kTabTexts)
        if (value == tab) return text;
    return {};
}

std::optional<AppTab> appTabFromText(std::string_view text)
{
    // The match is exact, so "sources" in lower case finds nothing.
    for (const auto& [value, stored] : kTabTexts)
        if (stored == text) return value;
    return std::nullopt;
}

const std::vector<AppTab>& allAppTabs()
{
    // Built once, on the first call; later calls return a reference to the same vector.
    static const std::vector<AppTab> tabs = [] {
        std::vector<AppTab> all;
        for (const auto& entry : kTabTexts) all.push_back(entry.first);
        return all;
    }();
    return tabs;
}

}  // namespace lumisk::model
