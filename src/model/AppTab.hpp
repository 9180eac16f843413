#pragma once
// The pages of a knowledge index, in order, and their stored names.

#include <optional>
#include <string_view>
#include <vector>

namespace lumisk::model {

enum class AppTab { project, sources, settings, index, evaluation, playground, export_ };

std::string_view appTabText(AppTab tab);
std::optional<AppTab> appTabFromText(std::string_view text);
const std::vector<AppTab>& allAppTabs();

}  // namespace lumisk::model
