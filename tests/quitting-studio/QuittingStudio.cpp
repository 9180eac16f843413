// A studio that quits while its runner works, for the runner tests:
//
//   quitting_studio <StudioCLI>
//
// It runs Start → Writer → Editor → End with that runner (the model server from the environment),
// says "quitting" once the runner's first trace line is on the canvas, and quits: the application
// object goes as when the user quits the studio.

#include <QCoreApplication>
#include <cstdio>

#include "model/AppState.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"

int main(int argc, char** argv)
{
    using namespace lumisk;
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::printf("usage: quitting_studio <StudioCLI>\n");
        return 2;
    }
    runner::resetPackageLocatorForTesting(std::vector<runner::ProbeCommand>{{"true", {}}});
    runner::FlowRunner::usePreparedCLIForTesting(argv[1]);

    model::AppState state;
    std::vector<model::Agent> agents{model::Agent::makeNew("Writer"), model::Agent::makeNew("Editor")};
    agents[0].instructions = "Write.";
    agents[1].instructions = "Edit.";
    model::Flow flow = model::Flow::makeNew("Drafting");
    Uuid previous = flow.nodes[0].id;
    for (const model::Agent& agent : agents) {
        model::FlowNode node{Uuid::make(), model::AgentNode{agent.id}, {}};
        flow.edges.push_back({Uuid::make(), previous, std::nullopt, node.id});
        flow.nodes.push_back(node);
        previous = node.id;
    }
    model::FlowNode end{Uuid::make(), model::EndNode{"done", true}, {}};
    flow.edges.push_back({Uuid::make(), previous, std::nullopt, end.id});
    flow.nodes.push_back(end);
    state.setAgents(agents);
    state.setFlows({flow});

    bool quitting = false;
    QObject::connect(&state, &model::AppState::changed, &application, [&](model::AppState::Field field) {
        if (quitting || field != model::AppState::Field::flowRunHighlight || !state.flowRunHighlight() ||
            state.flowRunHighlight()->visitedNodeIDs.empty())
            return;
        quitting = true;
        std::printf("quitting\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    runner::runFlow(state, flow.id);
    if (!state.isRunningFlow()) {
        std::printf("the run didn't start\n");
        return 1;
    }
    return QCoreApplication::exec();
}
