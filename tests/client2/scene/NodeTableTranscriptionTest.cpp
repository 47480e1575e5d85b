// Compares the node classes with node tables transcribed independently into
// tests/data/nodes/*.tsv: type code, id counts, and per field its name, type,
// node data type, kind, default value, quantization and animation categories,
// bit count and bounds.

#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, '\t'))
        cells.push_back(cell);
    if (!line.empty() && line.back() == '\t')
        cells.emplace_back();
    return cells;
}

std::vector<std::string> tsvFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tsv") == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// "-" is category 0, "none" 255.
bool category(const std::string& cell, int& out) {
    if (cell == "-")
        out = 0;
    else if (cell == "none")
        out = 255;
    else {
        char* end = nullptr;
        out = static_cast<int>(std::strtol(cell.c_str(), &end, 10));
        return !cell.empty() && *end == '\0';
    }
    return true;
}

bool bound(const std::string& cell, float& out) {
    if (cell == "MAX" || cell == "+MAX" || cell == "inf" || cell == "+inf")
        out = FLT_MAX;
    else if (cell == "-MAX" || cell == "-inf")
        out = -FLT_MAX;
    else {
        char* end = nullptr;
        out = std::strtof(cell.c_str(), &end);
        return !cell.empty() && *end == '\0';
    }
    return true;
}

struct TypeBlock {
    std::string where;
    std::vector<std::string> header;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows; // place, cells
};

std::vector<TypeBlock> readBlocks(const std::string& file, std::vector<std::string>& problems) {
    std::vector<TypeBlock> blocks;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = file + ":" + std::to_string(number);
        if (line.empty())
            continue;
        if (line.rfind("#type\t", 0) == 0) {
            blocks.push_back(TypeBlock{where, split(line), {}});
            continue;
        }
        if (line[0] == '#')
            continue;
        if (blocks.empty()) {
            problems.push_back(where + ": field row before any #type line");
            continue;
        }
        blocks.back().rows.emplace_back(where, split(line));
    }
    return blocks;
}

// Every disagreement between one transcribed type and the node class, one line
// each. False when the type has no class yet (only its code is checked then).
bool compareType(const TypeBlock& block, std::vector<std::string>& problems) {
    const auto fail = [&problems](const std::string& where, const std::string& what) {
        problems.push_back(where + ": " + what);
    };
    if (block.header.size() != 7) {
        fail(block.where, "a #type line has 7 cells");
        return false;
    }
    const std::string& name = block.header[1];
    const zelInt32 code = std::atoi(block.header[2].c_str());
    if (zel::nodeType::fromName(name.c_str()) != code)
        fail(block.where, name + " has type code " +
                              std::to_string(zel::nodeType::fromName(name.c_str())) + ", not " +
                              block.header[2]);
    std::unique_ptr<zelNode> node(createNode(code));
    std::unique_ptr<zelNode> parsed(createNode(code));
    if (!node || !parsed)
        return false;
    const NodeTypeInfo& info = node->getCodingInfo();
    const int counts[4] = {info.defCount, info.inCount, info.outCount, info.dynCount};
    const char* const kinds[4] = {"DEF", "IN", "OUT", "DYN"};
    for (int k = 0; k < 4; ++k) {
        if (std::to_string(counts[k]) != block.header[3 + k])
            fail(block.where, name + " " + kinds[k] + " count " + std::to_string(counts[k]) +
                                  ", transcribed " + block.header[3 + k]);
    }
    if (static_cast<zelInt32>(block.rows.size()) != node->getFieldVectorSize())
        fail(block.where, name + " has " + std::to_string(node->getFieldVectorSize()) +
                              " fields, transcribed " + std::to_string(block.rows.size()));
    const FieldCodingEntry* table = node->getFieldTable();
    const zelInt32 n = std::min<zelInt32>(node->getFieldVectorSize(), zelInt32(block.rows.size()));
    for (zelInt32 i = 0; i < n; ++i) {
        const std::string& where = block.rows[i].first;
        const std::vector<std::string>& cell = block.rows[i].second;
        if (cell.size() != 11) {
            fail(where, "a field row has 11 cells");
            continue;
        }
        const zelField& field = *node->getField(i);
        const std::string label = name + "." + cell[1];
        const auto differs = [&](const char* column, const std::string& ours,
                                 const std::string& theirs) {
            if (ours != theirs)
                fail(where,
                     label + " " + column + ": class has " + ours + ", transcribed " + theirs);
        };
        differs("type name", name, cell[0]);
        differs("name", field.getName(), cell[1]);
        differs("field type", zel::fieldType::name(field.getTypeCode()), cell[2]);
        const char* ndt = zel::ndt::name(field.getNodeDataType());
        differs("node data type", ndt ? ndt : "-", cell[3]);
        differs("kind", zel::fieldKind::name(field.getKind()), cell[4]);

        zelField& fresh = *parsed->getField(i);
        if (!zel::text::parseFieldValue(fresh, cell[5].c_str()))
            fail(where, label + " default: \"" + cell[5] + "\" does not read as a " + cell[2]);
        else
            differs("default", zel::text::formatFieldValue(field),
                    zel::text::formatFieldValue(fresh));

        const FieldCodingEntry& entry = table[i];
        int quant = 0;
        int anim = 0;
        int bits = 255;
        if (!category(cell[6], quant) || !category(cell[8], anim) ||
            (cell[7] != "-" && !category(cell[7], bits)))
            fail(where, label + ": unreadable category cell");
        differs("quant", std::to_string(entry.quantCategory), std::to_string(quant));
        differs("quant bits", std::to_string(entry.nbBits), std::to_string(bits));
        differs("anim", std::to_string(entry.animCategory), std::to_string(anim));
        if (cell[9] == "-" || cell[10] == "-") {
            if (cell[9] != cell[10])
                fail(where, label + ": one bound given without the other");
            differs("bounds", entry.hasBounds ? "present" : "-", "-");
        } else {
            float min = 0;
            float max = 0;
            if (!bound(cell[9], min) || !bound(cell[10], max)) {
                fail(where, label + ": unreadable bounds");
                continue;
            }
            differs("bounds", entry.hasBounds ? "present" : "-", "present");
            if (entry.min[0] != min || entry.max[0] != max)
                fail(where, label + " bounds: class has " + std::to_string(entry.min[0]) + " .. " +
                                std::to_string(entry.max[0]) + ", transcribed " + cell[9] + " .. " +
                                cell[10]);
        }
    }
    return true;
}

// Compares every transcribed type that has a class; every built type must be
// among them. types counts the types compared.
std::vector<std::string> compareFiles(const std::vector<std::string>& files, int& types,
                                      bool everyBuiltType = false) {
    std::vector<std::string> problems;
    std::vector<bool> seen(zel::nodeType::count, false);
    types = 0;
    for (const std::string& file : files) {
        for (const TypeBlock& block : readBlocks(file, problems)) {
            if (compareType(block, problems)) {
                ++types;
                seen[static_cast<std::size_t>(std::atoi(block.header[2].c_str()))] = true;
            }
        }
    }
    for (zelInt32 code = 0; everyBuiltType && code < zel::nodeType::count; ++code) {
        if (nodeFactory[code] && !seen[static_cast<std::size_t>(code)])
            problems.push_back(std::string(zel::nodeType::name(code)) + " is not transcribed");
    }
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

} // namespace

TEST(NodeTableTranscription, SampleRowsAgreeWithTheNodeClasses) {
    const auto files = tsvFiles(std::string(KEMRO_TEST_DATA_DIR) + "/nodes/sample");
    ASSERT_FALSE(files.empty());
    int types = 0;
    const auto problems = compareFiles(files, types);
    EXPECT_EQ(types, 3);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(NodeTableTranscription, ComparisonReportsEveryColumnThatDiffers) {
    // One row per column, each wrong in that column alone.
    const char* const wrong =
        "#type\tGroup\t45\t2\t3\t1\t1\n"
        "Group\taddChildren\tMFNode\tSF2DNode\teventIn\t[]\t-\t-\t-\t-\t-\n"
        "Group\tremovedChildren\tMFNode\tSF3DNode\texposedField\t[]\t-\t-\t-\t-\t-\n"
        "Group\tchildren\tSFNode\tSF3DNode\texposedField\tNULL\t3\t8\t1\t0\t1\n";
    const std::string path = testing::TempDir() + "/wrong.tsv";
    std::ofstream(path) << wrong;
    int types = 0;
    const std::string report = joined(compareFiles({path}, types));
    for (const char* expected :
         {"DEF count", "DYN count", "node data type", "name", "kind", "field type", "default",
          "quant: class has 255", "quant bits", "anim", "bounds"})
        EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
}

TEST(NodeTableTranscription, TranscribedTablesAgreeWithTheNodeClasses) {
    const auto files = tsvFiles(std::string(KEMRO_TEST_DATA_DIR) + "/nodes");
    if (files.empty())
        GTEST_SKIP() << "no node table transcriptions in tests/data/nodes yet";
    int types = 0;
    const auto problems = compareFiles(files, types, true);
    EXPECT_EQ(types, 120);
    EXPECT_TRUE(problems.empty()) << problems.size() << " disagreements:\n" << joined(problems);
}
