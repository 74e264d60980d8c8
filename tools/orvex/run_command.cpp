// run: one job on a slave, with typed parameters and an optional stream; prints the job's
// messages (standard error) and its result (standard output) as the slave sends them.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "progress_bar.hpp"
#include "slave_session.hpp"
#include "terminal.hpp"
#include "text.hpp"
#include "tool_error.hpp"

namespace orvex::tool {
namespace {

constexpr int32_t kDefaultRunTimeoutMs = 60000;
constexpr int32_t kDefaultPriority = 1;
constexpr int32_t kEventWaitMs = 50;
// The largest stream a slave accepts.
constexpr int64_t kMaxStreamBytes = int64_t{1} << 30;

constexpr const char* kRunOptions =
    "--timeout --int --long --quad --float --double --string --mem-file --stream-file "
    "--priority --as";

struct ReleaseList {
    void operator()(OrvexParameterList* list) const {
        // A list that still holds values is emptied value by value; the empty list is a block.
        while (Orvex_Parameter_Count(list) > 0) {
            OrvexParameterElement* element = Orvex_Parameter_GetMem(list);
            if (element == nullptr) break;
            Orvex_FreeMemory(element->value);
            Orvex_FreeMemory(element);
        }
        Orvex_FreeMemory(list);
    }
};
using ParameterListPtr = std::unique_ptr<OrvexParameterList, ReleaseList>;

struct ReleaseBlock {
    void operator()(void* block) const { Orvex_FreeMemory(block); }
};
using BlockPtr = std::unique_ptr<void, ReleaseBlock>;

std::vector<char> ReadWholeFile(const std::string& option, const std::string& path, int64_t limit) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw ToolError(kExitFile, option + ": cannot open '" + path + "'");
    const std::streamoff size = file.tellg();
    if (size < 0) throw ToolError(kExitFile, option + ": cannot read '" + path + "'");
    if (size > limit) {
        throw ToolError(kExitFile, option + ": '" + path + "' has " + std::to_string(size) +
                                       " bytes, more than the " + std::to_string(limit) +
                                       " that fit");
    }
    std::vector<char> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (size > 0 && !file.read(bytes.data(), size)) {
        throw ToolError(kExitFile, option + ": cannot read '" + path + "'");
    }
    return bytes;
}

// The job's parameter list, from the parameter options in command-line order.
ParameterListPtr BuildParameters(const CommandLine& line) {
    ParameterListPtr list(Orvex_Parameter_New());
    if (!list) throw ToolError(kExitInternal, "out of memory");
    for (const Option& option : line.options) {
        const std::string& name = option.name;
        const std::string& value = option.value;
        if (name == "--int") {
            Orvex_Parameter_AddInteger(list.get(),
                                       int32_t(ParseInteger(name, value, INT32_MIN, INT32_MAX)));
        } else if (name == "--long") {
            Orvex_Parameter_AddLong(list.get(),
                                    int32_t(ParseInteger(name, value, INT32_MIN, INT32_MAX)));
        } else if (name == "--quad") {
            Orvex_Parameter_AddQuad(list.get(), ParseInteger(name, value, INT64_MIN, INT64_MAX));
        } else if (name == "--float") {
            Orvex_Parameter_AddFloat(list.get(), float(ParseReal(name, value)));
        } else if (name == "--double") {
            Orvex_Parameter_AddDouble(list.get(), ParseReal(name, value));
        } else if (name == "--string") {
            Orvex_Parameter_AddString(list.get(), ToOrvex(value).c_str());
        } else if (name == "--mem-file") {
            const std::vector<char> bytes = ReadWholeFile(name, value, INT32_MAX);
            // A value of no bytes cannot be decoded by a slave, which would refuse the job.
            if (bytes.empty()) throw ToolError(kExitFile, name + ": '" + value + "' is empty");
            void* block = Orvex_AllocateMemory(int32_t(bytes.size()));
            if (block == nullptr) throw ToolError(kExitInternal, "out of memory");
            std::memcpy(block, bytes.data(), bytes.size());
            Orvex_Parameter_AddMem(list.get(), block, int32_t(bytes.size()));
        }
    }
    return list;
}

enum class Shape { Automatic, Int, Quad, Float, Double, String, Hex, Raw };

Shape ParseShape(const std::optional<std::string>& as) {
    if (!as) return Shape::Automatic;
    if (*as == "int" || *as == "long") return Shape::Int;
    if (*as == "quad") return Shape::Quad;
    if (*as == "float") return Shape::Float;
    if (*as == "double") return Shape::Double;
    if (*as == "string") return Shape::String;
    if (*as == "hex") return Shape::Hex;
    if (*as == "raw") return Shape::Raw;
    UsageError("--as: '" + *as +
               "' is not one of int, long, quad, float, double, string, hex, raw");
}

// Text when the bytes look like one, else a hex dump.
std::string Readable(const void* data, size_t size) {
    if (size == 0) return "(empty)\n";
    if (LooksLikeText(data, size)) return TextFromBytes(data, size) + "\n";
    return HexDump(data, size);
}

template <typename T>
T ReadValue(const void* data, size_t size, const char* shape) {
    if (size < sizeof(T)) {
        throw ToolError(kExitJobFailed, "the result has " + std::to_string(size) +
                                            " bytes, too few for --as " + shape);
    }
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

void PrintResult(const void* data, size_t size, Shape shape) {
    if (shape != Shape::Raw && size == 0) {
        std::fprintf(stderr, "the job returned no result\n");
        return;
    }
    switch (shape) {
        case Shape::Automatic:
            std::fputs(Readable(data, size).c_str(), stdout);
            break;
        case Shape::Int:
            std::printf("%d\n", ReadValue<int32_t>(data, size, "int"));
            break;
        case Shape::Quad:
            std::printf("%" PRId64 "\n", ReadValue<int64_t>(data, size, "quad"));
            break;
        case Shape::Float:
            std::printf("%.9g\n", double(ReadValue<float>(data, size, "float")));
            break;
        case Shape::Double:
            std::printf("%.17g\n", ReadValue<double>(data, size, "double"));
            break;
        case Shape::String:
            std::printf("%s\n", TextFromBytes(data, size).c_str());
            break;
        case Shape::Hex:
            std::fputs(HexDump(data, size).c_str(), stdout);
            break;
        case Shape::Raw:
            std::fwrite(data, 1, size, stdout);
            break;
    }
}

int32_t ORVEX_CALL ShowProgress(OrvexMaster*, int32_t, int32_t streamSize, int32_t acknowledged,
                                intptr_t userData) {
    reinterpret_cast<ProgressBar*>(userData)->Update(acknowledged, streamSize);
    return 1;
}

// Why a job event ends the command, or null when it does not.
const char* Refusal(int32_t type) {
    switch (type) {
        case 5:
            return "the slave refused the job: this master's job limit is reached";
        case 6:
            return "the slave refused the job: it has no job of that name";
        case 7:
            return "the slave's access check refused the job";
        case 159:
            return "the slave refused the job: it could not decode the parameters";
        default:
            return nullptr;
    }
}

}  // namespace

int RunCommand(const CommandLine& line) {
    CheckUsage(line, kRunOptions, 2, "orvex run HOST[:PORT] JOB [OPTIONS]");
    const Target target = ParseTarget(line.arguments[0]);
    const std::string& jobName = line.arguments[1];
    const int32_t timeout =
        line.Last("--timeout")
            ? int32_t(ParseInteger("--timeout", *line.Last("--timeout"), 0, INT32_MAX))
            : kDefaultRunTimeoutMs;
    const auto priorityText = line.Last("--priority");
    const int32_t priority =
        priorityText ? int32_t(ParseInteger("--priority", *priorityText, 0, 4)) : kDefaultPriority;
    const Shape shape = ParseShape(line.Last("--as"));
    ParameterListPtr params = BuildParameters(line);
    std::vector<char> stream;
    const auto streamFile = line.Last("--stream-file");
    if (streamFile) stream = ReadWholeFile("--stream-file", *streamFile, kMaxStreamBytes);

    // Queries and stream acknowledgements keep the library's 5 s; --timeout bounds the
    // wait for the result.
    SlaveSession session(target, 5000);
    int32_t jobId = 0;
    const OrvexString name = ToOrvex(jobName);
    if (streamFile) {
        ProgressBar bar(StandardErrorIsTerminal());
        // An empty file still makes a stream job: the job gets a stream of no bytes.
        static char noBytes = 0;
        jobId = Orvex_Master_DoJob(
            session.master(), name.c_str(), session.slave(), params.release(), nullptr, 0,
            stream.empty() ? &noBytes : stream.data(), int32_t(stream.size()), 0, ShowProgress,
            reinterpret_cast<intptr_t>(&bar), 0, priority);
    } else {
        jobId =
            Orvex_Master_DoJob(session.master(), name.c_str(), session.slave(), params.release(),
                               nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, priority);
    }
    if (jobId == 0) session.Fail("the job could not be sent to " + target.Display());

    OrvexMaster* master = session.master();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        while (Orvex_Master_Event(master) == 1) {
            const int32_t type = Orvex_Master_Event_Type(master);
            const bool ours = Orvex_Master_Event_JobId(master) == jobId && type < 160;
            void* memory = (type == 1 || type == 4) ? Orvex_Master_Event_JobMem(master) : nullptr;
            const BlockPtr owned(memory);
            const size_t size = memory ? size_t(Orvex_Master_Event_JobMemSize(master)) : 0;
            if (!ours && type < 160) continue;  // a job of no concern here
            if (type == 4) {
                std::fprintf(stderr, "message: %s", Readable(memory, size).c_str());
            } else if (type == 1) {
                std::fflush(stderr);
                PrintResult(memory, size, shape);
                std::fflush(stdout);
                return kExitOk;
            } else if (const char* refusal = Refusal(type)) {
                throw ToolError(kExitJobFailed, refusal);
            } else if (type == 160) {
                throw ToolError(kExitJobFailed, "the slave shut down before the job finished");
            } else if (type == 163) {
                throw ToolError(kExitJobFailed, "the slave disconnected this master");
            } else if (type == 161) {
                std::fprintf(stderr, "the slave paused; the job waits until it resumes\n");
            } else if (type == 162) {
                std::fprintf(stderr, "the slave resumed\n");
            } else if (type == 254 || type == 255) {
                throw ToolError(kExitConnection, "a message between master and slave was lost");
            }
        }
        if (!session.Connected()) {
            throw ToolError(kExitConnection, "the connection to " + target.Display() + " was lost");
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (timeout > 0 && waited.count() >= timeout) {
            throw ToolError(kExitTimeout, "no result within " + std::to_string(timeout) + " ms");
        }
        Orvex_Master_WaitEvent(master, kEventWaitMs);
    }
}

}  // namespace orvex::tool
