/*
 * Builds one model request from an agent's records and turns the reply into a Result or an error.
 * The refine that takes an Agent does the work: it checks availability, sends the prompt with the
 * schema, and passes the reply to readReply, which relies on the same two keys as the schema. The
 * refine that takes the state is a wrapper that copies the agent, gets a cancel token and lets
 * boundRefine decide after the wait whether the outcome still matters.
 */
#include "agents/InstructionRefiner.hpp"

#include <QPointer>

#include "lumisk/agent/AgentStep.hpp"
#include "lumisk/llm/JsonSchema.hpp"
#include "model/AppState.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::agents::AgentInstructionRefiner {
namespace {

using model::Agent;
using model::AppState;

// Used both as the schema's title and as the name sent with the request, so the two can't drift
// apart.
constexpr const char* kSchemaName = "RefinedAgentInstructions";

// Two properties give "a (X), b (Y)", where X and Y are their type labels; an empty list gives an
// empty text.
std::string listed(const std::vector<model::AgentProperty>& properties)
{
    std::string out;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) out += ", ";
        out += properties[i].name + " (" + properties[i].kind.typeLabel() + ")";
    }
    return out;
}

// The parameters are taken by value because the coroutine's frame outlives the call that made it.
// The QPointer turns null when the state is destroyed during the wait, so it must be tested before
// the state is asked for the agent.
QCoro::Task<std::optional<lumisk::Result<Result>>> boundRefine(QPointer<AppState> state, Uuid agentID,
                                                               Agent agent, CancelToken cancel)
{
    // The token is copied, not moved, since it is read again after the wait.
    auto outcome = co_await refine(std::move(agent), cancel);
    // A cancelled request's error is not the model's: nothing to show.
    if (!state || cancel.isCancelled() || !state->agent(agentID)) co_return std::nullopt;
    // A failed refinement is handed back too, as a present value that holds an error.
    co_return std::optional<lumisk::Result<Result>>(std::move(outcome));
}

// Gives the plain function refine(AppState&, Uuid) a task to return when there is nothing to do.
QCoro::Task<std::optional<lumisk::Result<Result>>> noRefinement()
{
    co_return std::nullopt;
}

}  // namespace

const char* const kRefinerInstructions =
    "You are an expert prompt engineer. You improve the system instructions given to another AI agent so it "
    "behaves more reliably and follows its own input/output contract, without changing its intent. Keep any "
    "{{context.field}} placeholders exactly as written — they're substituted at runtime and must not be "
    "renamed, reworded, or removed. Keep the rewritten instructions reasonably concise.";

const wire::Value& refinedInstructionsSchema()
{
    static const wire::Value schema = llm::schema::titled(
        kSchemaName,
        llm::schema::object(
            {{"instructions", llm::schema::string(),
              std::string(
                  "The rewritten instructions: clear, specific, and unambiguous. Preserve the original "
                  "intent and keep any {{context.field}} placeholders exactly as written.")},
             {"summary", llm::schema::string(),
              std::string("A one or two sentence summary of what was changed and why.")}}));
    return schema;
}

std::string describe(const Agent& agent)
{
    std::string text = "Name: " + agent.name;
    if (!agent.summary.empty()) text += "\nSummary: " + agent.summary;
    text += agent.input.empty() ? "\nInput: none" : "\nInput fields: " + listed(agent.input);
    // An enumeration is tried first, then an object; an output that gives neither pointer is
    // described as plain text. An empty list of cases would read "Output: one of []".
    if (const auto* cases = agent.output.enumerationCases()) {
        text += "\nOutput: one of [";
        for (std::size_t i = 0; i < cases->size(); ++i) text += (i > 0 ? ", " : "") + (*cases)[i].name;
        text += "]";
    } else if (const auto* properties = agent.output.objectProperties()) {
        text += "\nOutput object fields: " + listed(*properties);
    } else {
        text += "\nOutput: plain text";
    }
    if (!agent.contextFieldNames.empty()) {
        text += "\nFlow context placeholders in use: ";
        // Names a and b give "{{context.a}}, {{context.b}}". The std::string in the middle is
        // needed because two character pointers can't be added.
        for (std::size_t i = 0; i < agent.contextFieldNames.size(); ++i)
            text += (i > 0 ? ", " : "") + std::string("{{context.") + agent.contextFieldNames[i] + "}}";
    }
    return text;
}

std::string prompt(const Agent& agent)
{
    // The setup text has to come first, as the closing request refers to "the input/output fields
    // above".
    return "Here is the agent's real setup:\n" + describe(agent) + "\n\nCurrent instructions:\n\"\"\"\n" +
           agent.instructions +
           "\n\"\"\"\n\nRewrite the instructions to be clearer and more specific, and more likely to produce "
           "output that reliably matches the input/output fields above.";
}

lumisk::Result<Result> readReply(const wire::Value& content)
{
    if (!content.isObject())
        return Error::badInput("The model's reply isn't an object of refined instructions");
    Result result;
    // Each key is paired with the member it fills, and the first missing or non-text one ends the
    // read, so a half-filled result is never returned. Empty texts are accepted and other members
    // are ignored.
    for (auto [key, target] :
         {std::pair{"instructions", &result.instructions}, std::pair{"summary", &result.summary}}) {
        const wire::Value* member = content.find(key);
        if (!member || !member->isString())
            return Error::badInput(std::string("The model's reply has no text \"") + key + "\"");
        *target = member->asString();
    }
    return result;
}

QCoro::Task<lumisk::Result<Result>> refine(Agent agent, CancelToken cancel)
{
    const auto client = services::modelClient();
    const llm::Availability availability = co_await client->availability();
    if (!availability.isAvailable())
        co_return Error::unavailable(agent::unavailableMessage(kModelUnavailableMessage, availability));

    // The token goes to this request and not to the availability check before it. It can be moved
    // because nothing below uses it.
    auto reply = co_await client->respondWithSchema(kRefinerInstructions, prompt(agent), kSchemaName,
                                                    refinedInstructionsSchema(), std::move(cancel));
    if (!reply) co_return reply.error();
    co_return readReply(*reply);
}

QCoro::Task<std::optional<lumisk::Result<Result>>> refine(AppState& state, Uuid agentID)
{
    // The pointer leads into the state, so the agent is copied into boundRefine's parameter before
    // anything can suspend. This function is no coroutine itself, which keeps the state reference
    // out of a coroutine frame.
    const Agent* agent = state.agent(agentID);
    if (!agent) return noRefinement();
    return boundRefine(QPointer<AppState>(&state), agentID, *agent,
                       state.modelRequests().token(model::ModelOperation::instructionRefinement, agentID));
}

}  // namespace lumisk::agents::AgentInstructionRefiner
