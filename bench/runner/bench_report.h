// What one benchmark run measured, and its report: the tables on standard
// output, the same tables as a markdown file for the README, the figures as
// JSON, and the goals.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench_load.h"
#include "bench_session.h"

// One row of Google Benchmark's CSV output.
struct micro_row {
    double real_ns = 0, bytes_per_s = 0, items_per_s = 0;
};

struct bench_results {
    bool smoke = false;
    std::string cpu, date, kernel;
    std::vector<session_result> sessions;
    int reference = -1;       // the session the peers ran beside (index), -1 none
    bool peer_on = false;
    std::vector<peer_result> peers;   // a silent file source, a high tone source
    bool peers_beside_session = false;
    bool idle_on = false;
    idle_result idle;
    std::vector<load_result> loads;
    bool micro_on = false;
    std::map<std::string, micro_row> micro;
};

// One of the project's goals as judged by a run.
struct bench_goal {
    std::string text;    // what is asked
    std::string figure;  // what the run measured
    bool met = false;
};

struct bench_report {
    std::string json;
    std::string markdown;
    // Judged only in a full run (empty in a smoke run).
    std::vector<bench_goal> goals;
    // A benchmark that did not run, or a session that failed: a failure of
    // the run (a missed goal is a figure).
    std::vector<std::string> problems;
};

// Prints every table, the goals and the figures shown for information on
// standard output.
bench_report report_results(const bench_results& r);
