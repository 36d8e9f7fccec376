// Measures how often, and for how long, this machine stops running its threads: one thread per core
// reads the monotonic clock in a tight loop, and every gap between two readings longer than the
// threshold is a stall of that core. Stalls that every core suffers at the same moment cannot come
// from the machine's own scheduler, which would have run the other spinning thread meanwhile: the
// whole (virtual) machine was stopped. A sound server that has to act during such a stop acts late.
//   stalls [seconds, default 20] [threshold in ms, default 1]
// The threads run at the caller's priority, so run it alone, or under the load that the figures are for.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Stall {
    double start = 0;  // Seconds since the measurement began.
    double end = 0;
};

std::vector<Stall> Spin(Clock::time_point begin, double seconds, double threshold) {
    std::vector<Stall> stalls;
    auto seconds_since = [begin](Clock::time_point t) { return std::chrono::duration<double>(t - begin).count(); };
    double last = seconds_since(Clock::now());
    for (;;) {
        const double now = seconds_since(Clock::now());
        if (now - last > threshold) {
            stalls.push_back({last, now});
        }
        last = now;
        if (now > seconds) {
            return stalls;
        }
    }
}

void Summarise(const char* what, const std::vector<double>& lengths, double seconds) {
    const double longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    const auto over = [&lengths](double ms) { return std::count_if(lengths.begin(), lengths.end(), [ms](double l) { return l > ms; }); };
    std::printf("%s: %zu stalls (%.2f a second), longest %.2f ms; over 2 ms: %ld, over 5 ms: %ld\n", what,
        lengths.size(), lengths.size() / seconds, longest, over(2), over(5));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    const double threshold = (argc > 2 ? std::atof(argv[2]) : 1) / 1000;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    std::vector<std::vector<Stall>> stalls(cores);
    std::vector<std::thread> threads;
    const Clock::time_point begin = Clock::now();
    for (unsigned i = 0; i < cores; ++i) {
        threads.emplace_back([&, i] { stalls[i] = Spin(begin, seconds, threshold); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (unsigned i = 0; i < cores; ++i) {
        std::vector<double> lengths;
        for (const Stall& stall : stalls[i]) {
            lengths.push_back(1000 * (stall.end - stall.start));
        }
        char what[32];
        std::snprintf(what, sizeof what, "core %u", i);
        Summarise(what, lengths, seconds);
    }

    // The stretches in which every core stood still: the first core's stalls, narrowed by each other's.
    std::vector<Stall> common = stalls[0];
    for (unsigned i = 1; i < cores; ++i) {
        std::vector<Stall> narrowed;
        for (const Stall& a : common) {
            for (const Stall& b : stalls[i]) {
                const Stall both{std::max(a.start, b.start), std::min(a.end, b.end)};
                if (both.end - both.start > threshold) {
                    narrowed.push_back(both);
                }
            }
        }
        common = std::move(narrowed);
    }
    std::vector<double> lengths;
    for (const Stall& stall : common) {
        lengths.push_back(1000 * (stall.end - stall.start));
    }
    Summarise("all cores at once", lengths, seconds);
    return 0;
}
