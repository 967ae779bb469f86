// The checker's rule against tests/placement-cases.tsv, the table the harness's judgement is
// tested on too (tools/harness/tests/test_placement.py): one rule in two languages.
// usage: tst_placement TABLE
#include "placement.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string &line, char separator)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, separator))
        out.push_back(cell);
    return out;
}

bool numbers(const std::string &text, long *out, int n)
{
    std::istringstream in(text);
    for (int i = 0; i < n; ++i) {
        if (!(in >> out[i]))
            return false;
    }
    std::string rest;
    return !(in >> rest);
}

bool parse(const std::string &line, placement::Opening *o, std::string *name, std::string *verdict)
{
    const std::vector<std::string> cells = split(line, '\t');
    if (cells.size() != 12)
        return false;
    *name = cells[0];
    *verdict = cells[11];
    if (cells[1] != "windows" && cells[1] != "wine")
        return false;
    o->virtualizes = cells[1] == "windows";
    if (!placement::parseAwareness(cells[2], &o->awareness))
        return false;
    long generation, systemDpi, dpi, monitor[4], shown[4], r2[4], r3[2];
    if (!numbers(cells[3], &generation, 1) || (cells[4] != "yes" && cells[4] != "no")
        || !numbers(cells[5], &systemDpi, 1) || !numbers(cells[6], monitor, 4) || !numbers(cells[7], &dpi, 1)
        || !numbers(cells[8], shown, 4) || !numbers(cells[9], r2, 4) || !numbers(cells[10], r3, 2))
        return false;
    o->generation = int(generation);
    o->qtScales = cells[4] == "yes";
    o->systemDpi = int(systemDpi);
    o->monitor = {monitor[0], monitor[1], monitor[2], monitor[3]};
    o->dpi = int(dpi);
    o->shown = {shown[0], shown[1], shown[2], shown[3]};
    o->left = r2[0], o->top = r2[1], o->right = r2[2], o->bottom = r2[3];
    o->x3 = r3[0], o->y3 = r3[1];
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tst_placement TABLE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "tst_placement: cannot read %s\n", argv[1]);
        return 2;
    }
    int rows = 0, failures = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        placement::Opening o;
        std::string name, expected;
        ++rows;
        if (!parse(line, &o, &name, &expected)) {
            std::printf("FAIL: row %d is malformed: %s\n", rows, line.c_str());
            ++failures;
            continue;
        }
        const std::string got = placement::verdict(o);
        if (got == expected) {
            std::printf("PASS: %s\n", name.c_str());
        } else {
            std::printf("FAIL: %s\n   expected: %s\n   got:      %s\n", name.c_str(), expected.c_str(), got.c_str());
            ++failures;
        }
    }
    // A table that lost its rows would pass every one.
    if (rows < 15) {
        std::printf("FAIL: %d rows in %s, fewer than the table has\n", rows, argv[1]);
        ++failures;
    }
    std::printf("%d rows, %d failed\n", rows, failures);
    return failures ? 1 : 0;
}
