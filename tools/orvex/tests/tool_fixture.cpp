/*
 * Runs a real slave inside the test process with six test jobs registered, and starts the orvex
 * program as a child process against it. SlaveWithJobs initialises the slave, reads back its port
 * for Address() and registers the job functions. Stop() raises the shared releaseSlowJobs flag
 * before it deinitialises the slave. The jobs run on the slave's workers and build their results
 * with the Orvex_Return_* calls. TemporaryFolder, WriteFile and ReadFile give tests scratch files.
 */
#include "tool_fixture.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "slave/slave.hpp"
#include "text.hpp"

namespace orvex::tool::testing {
namespace {

OrvexReturnValue* ORVEX_CALL Add(OrvexSlave*, int32_t, int32_t, OrvexParameterList* p,
                                 OrvexReceivedStream*) {
    // Holding the first integer in a local fixes the order of the two reads, because in a sum of
    // two calls the order would be unspecified.
    const int32_t a = Orvex_Parameter_GetInteger(p);
    return Orvex_Return_Integer(a + Orvex_Parameter_GetInteger(p));
}

OrvexReturnValue* ORVEX_CALL Echo(OrvexSlave* slave, int32_t master, int32_t jobId,
                                  OrvexParameterList* p, OrvexReceivedStream*) {
    const OrvexString working = ToOrvex("working");
    // The length is in bytes and counts the terminator: "working" plus its terminator is 8 units,
    // so 8 bytes in the 8-bit build and 16 in the Unicode build.
    Orvex_Slave_Job_SendMessage(slave, master, jobId, working.c_str(),
                                int32_t((working.size() + 1) * sizeof(OrvexChar)));
    OrvexChar* text = Orvex_Parameter_GetString(p);
    OrvexReturnValue* result = Orvex_Return_String(text);
    Orvex_FreeMemory(text);
    return result;
}

OrvexReturnValue* ORVEX_CALL Bytes(OrvexSlave*, int32_t, int32_t, OrvexParameterList* p,
                                   OrvexReceivedStream*) {
    OrvexParameterElement* element = Orvex_Parameter_GetMem(p);
    // Without a memory parameter the job returns null instead of a result.
    if (element == nullptr) return nullptr;
    OrvexReturnValue* result = Orvex_Return_Memory(element->value, element->size);
    Orvex_FreeMemory(element);
    return result;
}

OrvexReturnValue* ORVEX_CALL Mix(OrvexSlave*, int32_t, int32_t, OrvexParameterList* p,
                                 OrvexReceivedStream*) {
    // Each read is its own statement, so the quad, the float and the double are taken in that
    // order.
    const double quad = double(Orvex_Parameter_GetQuad(p));
    const double real = double(Orvex_Parameter_GetFloat(p));
    return Orvex_Return_Double(quad + real + Orvex_Parameter_GetDouble(p));
}

OrvexReturnValue* ORVEX_CALL Sum(OrvexSlave* slave, int32_t, int32_t, OrvexParameterList*,
                                 OrvexReceivedStream* stream) {
    // Called without a stream, the job returns -1.
    if (stream == nullptr) return Orvex_Return_Quad(-1);
    // The job runs while blocks still arrive.
    std::atomic_ref<int32_t> state(stream->state);
    // Polls every millisecond while the stream state is 1, and gives up after 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state.load() == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Bytes are summed only when the state reads 2. Any other state comes back negated, so a
    // stream still at 1 after the deadline gives -1.
    int64_t sum = state.load() == 2 ? 0 : -state.load();
    for (int32_t i = 0; state.load() == 2 && i < stream->size; ++i)
        sum += static_cast<uint8_t*>(stream->data)[i];
    Orvex_Slave_FreeStream(slave, stream);
    return Orvex_Return_Quad(sum);
}

// Slow holds its worker until the slave is stopped (at most 10 s), so that a test sees it
// running for as long as it needs.
std::atomic<bool> releaseSlowJobs{false};

OrvexReturnValue* ORVEX_CALL Slow(OrvexSlave*, int32_t, int32_t, OrvexParameterList*,
                                  OrvexReceivedStream*) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 2 ms until Stop() sets the flag or 10 s pass. Either way the result is 1.
    while (!releaseSlowJobs.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Orvex_Return_Integer(1);
}

void AddJob(OrvexSlave* slave, const char* name, const char* description,
            OrvexJobFunction function) {
    // The ToOrvex temporaries live until the call returns.
    Orvex_Slave_AddJob(slave, ToOrvex(name).c_str(), ToOrvex(description).c_str(), function, 0);
}

}  // namespace

ProgramResult RunOrvex(std::vector<std::string> args, int limitMs) {
#if defined(ORVEX_UNICODE)
    // Both inserts go to the front, so the final order is the program, then --unicode, then the
    // caller's arguments.
    args.insert(args.begin(), "--unicode");
#endif
    args.insert(args.begin(), ORVEX_TOOL_PROGRAM);
    return RunProgram(args, limitMs);
}

SlaveWithJobs::SlaveWithJobs(int32_t workers, const std::string& statisticsFile) {
    // The flag is shared by every fixture. A previous fixture's Stop() left it true, which would
    // let this slave's Slow jobs return at once.
    releaseSlowJobs = false;
    handle = Orvex_Slave_Init(0, workers);
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return;
    // Address() builds its text from this port, read back from the slave object.
    port = ObjectOf(handle)->Port();
    if (!statisticsFile.empty()) {
        EXPECT_NE(Orvex_Slave_EnableStatistics(handle, ToOrvex(statisticsFile).c_str(), 7), 0);
    }
    AddJob(handle, "Add", "adds two integers", Add);
    AddJob(handle, "Echo", "returns its text", Echo);
    AddJob(handle, "Bytes", "returns its bytes", Bytes);
    AddJob(handle, "Mix", "adds a quad, a float and a double", Mix);
    AddJob(handle, "Sum", "adds the bytes of its stream", Sum);
    AddJob(handle, "Slow", "runs until the slave stops", Slow);
}

void SlaveWithJobs::Stop() {
    // Raising the flag before DeInit lets a running Slow job return at once instead of holding its
    // worker for up to 10 s.
    releaseSlowJobs = true;
    if (handle != nullptr) Orvex_Slave_DeInit(handle);
    // Nulling the handle makes a second Stop(), such as the one in the destructor, do nothing.
    handle = nullptr;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-tool-XXXXXX").string();
    // mkdtemp replaces the X's in place in the pattern buffer. On failure path_ stays empty, and
    // the destructor removes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(path_.empty());
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if the removal fails.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // A failed write is not reported.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvex::tool::testing
