#pragma once
// Registers the knowledge-index screens with the shell.

namespace lumisk::screens {

void registerKnowledgeScreens();

}  // namespace lumisk::screens
