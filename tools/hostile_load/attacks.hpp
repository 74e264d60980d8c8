// The attacks. Each starts a fresh slave, runs for a bounded time with a bounded number of
// connections and bytes (all on 127.0.0.1), measures and returns its report.
#pragma once

#include <string>
#include <vector>

#include "session.hpp"

namespace hostile {

struct Attack {
    int number;
    std::string option;  // the command-line option that selects it
    std::string summary;
    AttackReport (*run)(const Settings& settings);
};

const std::vector<Attack>& AllAttacks();

// Memory that remote input can grow (attacks.cpp).
AttackReport UnknownCommandFlood(const Settings& settings);
AttackReport StreamClaims(const Settings& settings);
AttackReport CompressionBombs(const Settings& settings);
AttackReport NonReadingMaster(const Settings& settings);
AttackReport RelayToNonReader(const Settings& settings);
// Stalls and scale (attacks_stalls.cpp).
AttackReport DrippingConnections(const Settings& settings);
AttackReport DescriptorLimit(const Settings& settings);
AttackReport FastSender(const Settings& settings);
AttackReport IdleMasters(const Settings& settings);

// Helpers shared by the attacks (attacks.cpp).
using Connections = std::vector<std::unique_ptr<RawConnection>>;
// Up to `count` connections to the slave; fewer when some do not connect within `timeout`.
Connections ConnectMany(int32_t port, int count, Millis timeout, int receiveBuffer = 0);
// Pseudo-random bytes (the same for the same seed).
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
// "1.5 GiB", "12.0 MiB", "512 KiB".
std::string Size(double bytes);
// "12.3 M", "4.5 k".
std::string Count(double count);

}  // namespace hostile
