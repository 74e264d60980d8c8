// Attacks on the slave's time: what a remote peer can make everybody else wait for, and what
// many idle peers cost.
#include <algorithm>

#include "attacks.hpp"
#include "wire.hpp"

namespace hostile {

using wire::Bytes;

namespace {

std::chrono::seconds Pick(const Settings& settings, int shortSeconds, int fullSeconds) {
    return std::chrono::seconds(settings.shortRun ? shortSeconds : fullSeconds);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void DiscardAll(Connections& connections) {
    for (auto& c : connections) c->Discard();
}

// The slave's CPU time over `span`, as a share of one core.
double CpuShare(TargetSlave& slave, Millis span) {
    const ProcessFigures before = slave.Figures();
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const ProcessFigures after = slave.Figures();
    return (after.cpuSeconds - before.cpuSeconds) / SecondsSince(start);
}

std::string Percent(double share) {
    return Fixed(share * 100, 1) + " %";
}

}  // namespace

// ---- 6: dripping connections -------------------------------------------------------------

// 16 connections each send the 8-byte header of a 1000-byte packet every 100 ms and never its
// body: every packet is one the slave must give up.
AttackReport DrippingConnections(const Settings& settings) {
    AttackReport report{6, "16 connections send an 8-byte header every 100 ms, never a body"};
    Session session(settings, {}, report);
    if (!session.Ready()) return report;
    Connections drips = ConnectMany(session.Slave().Port(), 16, Millis(2000));
    const Bytes header = [] {
        Bytes h;
        wire::AppendWord(h, wire::kMagic);
        wire::AppendWord(h, 1000);
        return h;
    }();
    session.Begin();
    const auto start = Clock::now();
    const auto duration = Pick(settings, 4, 20);
    int64_t headers = 0;
    for (auto next = start; next < start + duration && !session.Capped(); next += Millis(100)) {
        for (auto& c : drips) {
            if (c->SendSome(header) == static_cast<int64_t>(header.size())) ++headers;
        }
        DiscardAll(drips);
        std::this_thread::sleep_until(next + Millis(100));
    }
    session.EndProbe();
    drips.clear();
    report.Note(std::to_string(headers) + " headers from 16 connections in " +
                Fixed(SecondsSince(start), 1) + " s");
    session.CheckServes();
    return report;
}

// ---- 7: the descriptor limit -------------------------------------------------------------

// The slave runs with a descriptor limit of 128 and gets 192 connections: those it cannot
// accept wait on its listener. Its CPU time is measured while it is at the limit; then the
// connections close and a new master must be served.
AttackReport DescriptorLimit(const Settings& settings) {
    constexpr int kLimit = 128;
    AttackReport report{7, "the slave at its descriptor limit (" + std::to_string(kLimit) + ")"};
    TargetSlave::Options options;
    options.nofile = kLimit;
    Session session(settings, options, report);
    if (!session.Ready()) return report;
    const int32_t port = session.Slave().Port();
    Connections attackers = ConnectMany(port, kLimit + 64, Millis(500));
    std::this_thread::sleep_for(Millis(500));  // the slave accepts what it can
    const int descriptors = CountOpenDescriptors(session.Slave().Pid());
    const int masters = session.Slave().CountMasters();

    session.Begin();
    const auto hold = Pick(settings, 2, 5);
    const double share = CpuShare(session.Slave(), hold);
    session.EndProbe();
    report.Note(std::to_string(attackers.size()) + " connections; the slave holds " +
                std::to_string(descriptors) + " descriptors and " + std::to_string(masters) +
                " masters");
    report.Add("slave descriptors in use", std::to_string(descriptors),
               ">= " + std::to_string(kLimit - 2) + " (the attack reached the limit)",
               descriptors >= kLimit - 2);
    report.Add("slave CPU while at the limit",
               Percent(share) + " of a core over " + std::to_string(hold.count()) + " s", "<= 5 %",
               share <= 0.05);

    attackers.clear();
    const auto freed = Clock::now();
    // A master that connects now: its connection, its first job and the answer.
    std::optional<double> served;
    double millis = 0;
    {
        RoundTripProbe newcomer(port, Millis(5));
        served = newcomer.RoundTrip(Millis(5000));
        millis = SecondsSince(freed) * 1000;
    }
    report.Add("a new master served once descriptors are free",
               served ? "after " + Fixed(millis, 0) + " ms" : "not within 5 s", "within 1000 ms",
               served.has_value() && millis <= 1000);
    session.CheckServes();
    return report;
}

// ---- 8: one fast sender ------------------------------------------------------------------

// One connection writes 1 MiB stream blocks that belong to no stream (the slave reads and
// drops them) as fast as the slave takes them.
AttackReport FastSender(const Settings& settings) {
    AttackReport report{8, "one connection sends 1 MiB packets as fast as it can"};
    Session session(settings, {}, report);
    if (!session.Ready()) return report;
    auto attacker = RawConnection::Connect(session.Slave().Port(), Millis(2000));
    if (!attacker) {
        report.Add("attacker", "cannot connect", "connects", false);
        return report;
    }
    const Bytes block = wire::Frame(wire::StreamBlockBody(0, 0, RandomBytes(1 << 20, 3)));
    session.Begin();
    const auto start = Clock::now();
    const auto duration = Pick(settings, 3, 10);
    int64_t bytes = 0;
    size_t offset = 0;
    while (Clock::now() < start + duration && !session.Capped()) {
        const int64_t n = attacker->SendSome(std::span(block).subspan(offset));
        if (n < 0) break;
        bytes += n;
        offset = (offset + static_cast<size_t>(n)) % block.size();
        if (n == 0) attacker->WaitWritable(Millis(10));
        attacker->Discard();
    }
    const double seconds = SecondsSince(start);
    const int64_t peak = session.Watch().PeakKiB();
    session.EndProbe();
    attacker.reset();
    report.Note(Size(static_cast<double>(bytes)) + " in " + Fixed(seconds, 1) + " s (" +
                Size(static_cast<double>(bytes) / seconds) + "/s)");
    if (!session.Capped()) {
        report.AddMemory("slave resident size during the attack (peak)", peak, 256);
    }
    session.CheckServes();
    return report;
}

// ---- 9: idle masters ---------------------------------------------------------------------

// Many connected masters that send nothing, with the descriptor limits of both processes
// raised for them; one active master among them.
AttackReport IdleMasters(const Settings& settings) {
    int count = settings.shortRun ? 2000 : 10000;
    constexpr int kSpare = 512;  // descriptors beside the connections
    const int64_t limit = RaiseDescriptorLimit(count + kSpare);
    AttackReport report{9, ""};
    if (limit < count + kSpare) {
        report.Note("descriptor limit " + std::to_string(limit) +
                    ": fewer connections than planned");
        count = static_cast<int>(std::max<int64_t>(limit - kSpare, 0));
    }
    report.title = std::to_string(count) + " idle connected masters and one active master";
    // Resident size allowed: 20 MiB and 18 KiB per connection (200 MiB for 10,000).
    const int64_t rssLimitMiB = 20 + static_cast<int64_t>(count) * 18 / 1000;
    TargetSlave::Options options;
    options.nofile = count + kSpare;
    Session session(settings, options, report);
    if (!session.Ready()) return report;
    const int32_t port = session.Slave().Port();

    session.Watch().StartWindow();
    const auto start = Clock::now();
    Connections idle = ConnectMany(port, count, Millis(2000));
    int masters = 0;
    const int wanted = static_cast<int>(idle.size()) + 1;  // and the probe
    while ((masters = session.Slave().CountMasters()) >= 0 && masters < wanted &&
           SecondsSince(start) < 30) {
        std::this_thread::sleep_for(Millis(50));
    }
    report.Note(std::to_string(idle.size()) + " connections in " + Fixed(SecondsSince(start), 1) +
                " s; the slave counts " + std::to_string(masters) + " masters");
    report.Add("connected masters", std::to_string(masters), std::to_string(count + 1),
               masters == count + 1);

    const double share = CpuShare(session.Slave(), Pick(settings, 2, 3));
    const ProcessFigures figures = session.Slave().Figures();
    session.Probe().Start();
    std::this_thread::sleep_for(Pick(settings, 2, 5));
    session.EndProbe();
    report.Add("slave threads (most seen)", std::to_string(session.Watch().MaxThreads()), "<= 64",
               session.Watch().MaxThreads() <= 64);
    report.AddMemory("slave resident size with every connection open", figures.residentKiB,
                     rssLimitMiB);
    report.Add("slave CPU while all are idle", Percent(share) + " of a core", "<= 1 %",
               share <= 0.01);
    idle.clear();
    session.CheckServes();
    return report;
}

}  // namespace hostile
