// The JUnit XML report of a batch, as CI systems read it: one test case a program.
#pragma once

#include <string>
#include <vector>

struct junit_case {
    // error: the run itself broke or never ran (a missing program, a bad script, a crash,
    // the time limit, the batch stopped)
    enum outcome { passed, failed, error };
    std::string name;
    outcome result = passed;
    double seconds = 0;
    long frames = 0;
    std::string message; // the first failure
    std::string output;  // the run's error stream
};

std::string junit_xml(const std::vector<junit_case> &cases, double seconds);
