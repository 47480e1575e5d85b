// Compares the node classes with node tables transcribed independently into
// tests/data/nodes/*.tsv: type code, id counts, and per field its name, type,
// node data type, kind, default value, quantization and animation categories,
// bit count and bounds. The transcriptions keep the catalog's own text; where
// the classes read what standard encoders write instead, the difference is
// listed below as a named departure with its reason, and the full comparison
// fails on any other difference and on a departure that no longer applies.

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

// Cuts a line at its tabs and keeps empty cells. getline yields no cell after a closing tab, so
// that one is added by hand: "a\t" gives "a" and an empty cell. An empty line gives no cells.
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

// Lists the .tsv files directly in the folder, without looking into subfolders. A folder that
// cannot be opened gives an empty list, which the callers have to deal with.
std::vector<std::string> tsvFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The name must be longer than the ending itself, which also keeps compare from
            // starting before the name's beginning.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tsv") == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting keeps the order of reported problems the same from run to
    // run.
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
        // The number must fill the whole cell: "12" is read as 12, while "12x" and an empty cell
        // are reported as unreadable.
        out = static_cast<int>(std::strtol(cell.c_str(), &end, 10));
        return !cell.empty() && *end == '\0';
    }
    return true;
}

// Reads a bound as a float, taking MAX and inf alike as the largest finite float, so no infinity
// gets into the comparison. Anything else must be a number that fills the cell, or the result is
// false.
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

// One #type line with the field rows below it. The header has seven cells: the #type mark, the
// name, the type code and the DEF, IN, OUT and DYN counts.
struct TypeBlock {
    // File and line number of the #type line, used for problems that belong to the type as a
    // whole.
    std::string where;
    std::vector<std::string> header;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows; // place, cells
};

// Groups the lines of a file into one block for each #type line. Cells are only split here;
// compareType checks how many there are. A file that cannot be opened gives no blocks and no
// problem.
std::vector<TypeBlock> readBlocks(const std::string& file, std::vector<std::string>& problems) {
    std::vector<TypeBlock> blocks;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before any line is skipped, so a reported place matches the line number in the
        // file.
        ++number;
        // A file saved with CRLF line ends would otherwise carry the carriage return in the last
        // cell of each line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = file + ":" + std::to_string(number);
        if (line.empty())
            continue;
        // Tested before the general '#' case below, which would discard the type lines as
        // comments.
        if (line.rfind("#type\t", 0) == 0) {
            blocks.push_back(TypeBlock{where, split(line), {}});
            continue;
        }
        if (line[0] == '#')
            continue;
        // Such a row has no block to go into; it is reported, and reading goes on.
        if (blocks.empty()) {
            problems.push_back(where + ": field row before any #type line");
            continue;
        }
        blocks.back().rows.emplace_back(where, split(line));
    }
    return blocks;
}

// A deliberate departure of the node classes from the catalog: what the class
// has where the transcription (the catalog's own text) has something else.
// column is "name", "presence", "field order", a per-field column of
// compareType or "DEF count" ... "DYN count"; field is empty for the type as a
// whole. Each must excuse exactly one disagreement of the full comparison.
struct Departure {
    const char* type;
    // The name as transcribed, such as surface1 where the class has surfaceA. For a field that
    // only the class has, it is the class's name.
    const char* field;
    const char* column;
    // Compared as exact text with what the comparison prints for the class, so it must be spelled
    // as formatFieldValue or the name functions write it.
    const char* classHas;
    const char* transcribed;
    // For the reader only; it takes no part in the matching.
    const char* reason;
};

// A field that only the class has needs several entries, since it also raises the ID counts. For
// Layout's scrollMode these are its presence and the DEF (13 for 12), IN (15 for 14) and OUT (13
// for 12) counts.
const Departure departures[] = {
    {"AudioBuffer", "length", "kind", "exposedField", "field",
     "standard encoders give length the IN and OUT ids of an exposed field and route it"},
    {"AudioBuffer", "", "IN count", "8", "7", "length takes an IN id"},
    {"AudioBuffer", "", "OUT count", "10", "9", "length takes an OUT id"},
    {"CompositeTexture2D", "repeatSandT", "presence", "field", "absent",
     "standard encoders write repeatSandT (0 .. 3 in 2 bits) after viewport"},
    {"CompositeTexture2D", "", "DEF count", "6", "5", "repeatSandT takes a DEF id"},
    {"CompositeTexture3D", "repeatS", "presence", "field", "absent",
     "standard encoders write repeatS and repeatT after viewpoint"},
    {"CompositeTexture3D", "repeatT", "presence", "field", "absent",
     "standard encoders write repeatS and repeatT after viewpoint"},
    {"CompositeTexture3D", "", "DEF count", "9", "7", "repeatS and repeatT take DEF ids"},
    {"Layout", "scrollMode", "presence", "exposedField", "absent",
     "standard encoders write scrollMode (-1 .. 1 in 2 bits) after scrollRate"},
    {"Layout", "", "DEF count", "13", "12", "scrollMode takes a DEF id"},
    {"Layout", "", "IN count", "15", "14", "scrollMode takes an IN id"},
    {"Layout", "", "OUT count", "13", "12", "scrollMode takes an OUT id"},
    {"TemporalGroup", "costart", "default", "TRUE", "FALSE",
     "standard encoders take TRUE as the default and leave a TRUE costart out"},
    {"ServerCommand", "", "field order", "trigger enable url command", "trigger command enable url",
     "standard encoders number the ids in the order trigger, enable, url, command"},
    {"MatteTexture", "surface1", "name", "surfaceA", "surface1",
     "standard encoders' scene texts and scripts name it surfaceA"},
    {"MatteTexture", "surface2", "name", "surfaceB", "surface2",
     "standard encoders' scene texts and scripts name it surfaceB"},
    {"InputSensor", "url", "field type", "MFUrl", "SFString",
     "standard encoders write url as a list (an object descriptor or addresses)"},
    {"Valuator", "factor1", "name", "Factor1", "factor1", "standard encoders name it Factor1"},
    {"Valuator", "factor2", "name", "Factor2", "factor2", "standard encoders name it Factor2"},
    {"Valuator", "factor3", "name", "Factor3", "factor3", "standard encoders name it Factor3"},
    {"Valuator", "factor4", "name", "Factor4", "factor4", "standard encoders name it Factor4"},
    {"Valuator", "offset1", "name", "Offset1", "offset1", "standard encoders name it Offset1"},
    {"Valuator", "offset2", "name", "Offset2", "offset2", "standard encoders name it Offset2"},
    {"Valuator", "offset3", "name", "Offset3", "offset3", "standard encoders name it Offset3"},
    {"Valuator", "offset4", "name", "Offset4", "offset4", "standard encoders name it Offset4"},
    {"Valuator", "sum", "name", "Sum", "sum", "standard encoders name it Sum"},
};

// Collects the problems of a whole run and remembers which departures were needed. One object has
// to serve all files, because a departure counts as used wherever its disagreement turns up.
class Comparison {
public:
    explicit Comparison(std::vector<Departure> allowed) : m_allowed(std::move(allowed)) {
        m_used.assign(m_allowed.size(), false);
    }

    std::vector<std::string> problems;

    // One disagreement: excused by the departure that names it, else a problem.
    void differs(const std::string& where, const std::string& type, const std::string& field,
                 const std::string& column, const std::string& ours, const std::string& theirs) {
        // Equal values end here, so callers can pass every column without comparing first.
        if (ours == theirs)
            return;
        for (std::size_t i = 0; i < m_allowed.size(); ++i) {
            const Departure& d = m_allowed[i];
            // All five texts must match. If the class or the transcription changes to a third
            // value, the departure stops excusing it and the difference is reported.
            if (type == d.type && field == d.field && column == d.column && ours == d.classHas &&
                theirs == d.transcribed) {
                m_used[i] = true;
                return;
            }
        }
        problems.push_back(where + ": " + type + (field.empty() ? "" : "." + field) + " " + column +
                           ": class has " + ours + ", transcribed " + theirs);
    }

    // For faults in the transcription's form and for code mismatches, which no departure can
    // excuse.
    void fail(const std::string& where, const std::string& what) {
        problems.push_back(where + ": " + what);
    }

    // A departure that excused nothing is out of date: the class or the
    // transcription no longer differs as it says.
    void reportUnused() {
        // Makes sense only after the last file has been compared; earlier, departures for types
        // not yet reached would be reported as well.
        for (std::size_t i = 0; i < m_allowed.size(); ++i) {
            const Departure& d = m_allowed[i];
            if (!m_used[i])
                problems.push_back(std::string("departure ") + d.type + " " + d.field + " " +
                                   d.column + " (" + d.classHas + " for " + d.transcribed +
                                   ") excuses no disagreement");
        }
    }

    // The class field a transcribed name stands for, through a renaming departure.
    std::string classNameOf(const std::string& type, const std::string& transcribed) const {
        // Only "name" departures rename: surface1 of MatteTexture gives surfaceA, while a name
        // without such an entry comes back as it is.
        for (const Departure& d : m_allowed) {
            if (type == d.type && transcribed == d.field && std::string(d.column) == "name")
                return d.classHas;
        }
        return transcribed;
    }

private:
    std::vector<Departure> m_allowed;
    std::vector<bool> m_used;
};

// Every disagreement between one transcribed type and the node class. Rows are
// matched to fields by name; their order is compared as a whole. False when the
// type has no class yet (only its code is checked then).
bool compareType(const TypeBlock& block, Comparison& c) {
    // Checked before any cell is read, since the lines below index up to header[6].
    if (block.header.size() != 7) {
        c.fail(block.where, "a #type line has 7 cells");
        return false;
    }
    const std::string& name = block.header[1];
    const zelInt32 code = std::atoi(block.header[2].c_str());
    // A wrong code is reported, but the comparison continues with the node of the transcribed
    // code.
    if (zel::nodeType::fromName(name.c_str()) != code)
        c.fail(block.where, name + " has type code " +
                                std::to_string(zel::nodeType::fromName(name.c_str())) + ", not " +
                                block.header[2]);
    std::unique_ptr<zelNode> node(createNode(code));
    // A second node of the same type, into which the transcribed defaults are read, so the first
    // keeps the class's own.
    std::unique_ptr<zelNode> parsed(createNode(code));
    if (!node || !parsed)
        return false;
    const NodeTypeInfo& info = node->getCodingInfo();
    // In the order of header cells 3 to 6, so the loop can pair count k with cell 3 + k.
    const int counts[4] = {info.defCount, info.inCount, info.outCount, info.dynCount};
    const char* const kinds[4] = {"DEF", "IN", "OUT", "DYN"};
    for (int k = 0; k < 4; ++k)
        c.differs(block.where, name, "", std::string(kinds[k]) + " count",
                  std::to_string(counts[k]), block.header[3 + k]);

    // Marks by position the class fields that some row named; the loop after the rows reports the
    // others.
    std::vector<bool> transcribed(static_cast<std::size_t>(node->getFieldVectorSize()), false);
    std::string classOrder;
    std::string rowOrder;
    const FieldCodingEntry* table = node->getFieldTable();
    for (const auto& row : block.rows) {
        const std::string& where = row.first;
        const std::vector<std::string>& cell = row.second;
        if (cell.size() != 11) {
            c.fail(where, "a field row has 11 cells");
            continue;
        }
        if (cell[0] != name)
            c.fail(where, "row of " + cell[0] + " under the type " + name);
        const std::string fieldName = c.classNameOf(name, cell[1]);
        zelInt32 i = 0;
        // Stops at the field with the wanted name, or at the size of the field vector when the
        // class has none.
        while (i < node->getFieldVectorSize() && fieldName != node->getField(i)->getName())
            ++i;
        if (i == node->getFieldVectorSize()) {
            // The row's kind stands for the field on the transcribed side. Without a class field
            // there is nothing to compare the other columns with.
            c.differs(where, name, cell[1], "presence", "absent", cell[4]);
            continue;
        }
        transcribed[static_cast<std::size_t>(i)] = true;
        // Only rows with a class field are listed, so a missing field is reported once, as
        // presence, and does not upset the comparison of the order too.
        rowOrder += (rowOrder.empty() ? "" : " ") + cell[1];
        const zelField& field = *node->getField(i);
        const std::string& label = cell[1];
        const auto differs = [&](const char* column, const std::string& ours,
                                 const std::string& theirs) {
            c.differs(where, name, label, column, ours, theirs);
        };
        // Can differ only for a field found through a renaming departure, and passing it on here
        // is what marks that departure as used.
        differs("name", field.getName(), cell[1]);
        const std::string type = zel::fieldType::name(field.getTypeCode());
        differs("field type", type, cell[2]);
        const char* ndt = zel::ndt::name(field.getNodeDataType());
        // A field that holds no node has no node data type name; the transcription writes "-" for
        // it.
        differs("node data type", ndt ? ndt : "-", cell[3]);
        differs("kind", zel::fieldKind::name(field.getKind()), cell[4]);

        // A default is comparable only in the field's own type.
        zelField& fresh = *parsed->getField(i);
        // With different types, as for InputSensor's url (MFUrl against SFString), the transcribed
        // text need not be readable here, and the type difference is already noted.
        if (type == cell[2]) {
            // The transcribed text is parsed and printed again, so both sides have the same
            // spelling and "1.0" agrees with a default of 1.
            if (!zel::text::parseFieldValue(fresh, cell[5].c_str()))
                c.fail(where, name + "." + label + " default: \"" + cell[5] +
                                  "\" does not read as a " + cell[2]);
            else
                differs("default", zel::text::formatFieldValue(field),
                        zel::text::formatFieldValue(fresh));
        }

        const FieldCodingEntry& entry = table[i];
        int quant = 0;
        int anim = 0;
        // Stands for a bit count cell of "-". category() would turn that dash into 0, so the cell
        // is tested for it before the call below.
        int bits = 255;
        if (!category(cell[6], quant) || !category(cell[8], anim) ||
            (cell[7] != "-" && !category(cell[7], bits)))
            c.fail(where, name + "." + label + ": unreadable category cell");
        differs("quant", std::to_string(entry.quantCategory), std::to_string(quant));
        differs("quant bits", std::to_string(entry.nbBits), std::to_string(bits));
        differs("anim", std::to_string(entry.animCategory), std::to_string(anim));
        // A dash in both cells means that the field has no bounds; then the class must have none
        // either.
        if (cell[9] == "-" || cell[10] == "-") {
            if (cell[9] != cell[10])
                c.fail(where, name + "." + label + ": one bound given without the other");
            differs("bounds", entry.hasBounds ? "present" : "-", "-");
        } else {
            float min = 0;
            float max = 0;
            if (!bound(cell[9], min) || !bound(cell[10], max)) {
                c.fail(where, name + "." + label + ": unreadable bounds");
                continue;
            }
            // Whether bounds exist is compared first, then their values, so the report can tell
            // absent bounds from different ones.
            differs("bounds", entry.hasBounds ? "present" : "-", "present");
            // Compares the first component only, as the transcription gives one pair for each
            // field. Both sides are floats, so exact comparison is meant.
            if (entry.min[0] != min || entry.max[0] != max)
                differs("bounds",
                        std::to_string(entry.min[0]) + " .. " + std::to_string(entry.max[0]),
                        cell[9] + " .. " + cell[10]);
        }
    }
    // The opposite direction: class fields that no row named. There is no row to point at, so they
    // are reported at the #type line.
    for (zelInt32 i = 0; i < node->getFieldVectorSize(); ++i) {
        const zelField& field = *node->getField(i);
        if (!transcribed[static_cast<std::size_t>(i)]) {
            c.differs(block.where, name, field.getName(), "presence",
                      zel::fieldKind::name(field.getKind()), "absent");
            // Also keeps the field out of classOrder, as rowOrder has no entry for it.
            continue;
        }
        // Class order, in the transcription's names.
        std::string as = field.getName();
        // Turns a renamed field back into its transcribed name, surfaceA into surface1, so that a
        // renaming does not show up as a difference in order as well.
        for (const auto& row : block.rows) {
            if (row.second.size() == 11 && c.classNameOf(name, row.second[1]) == as)
                as = row.second[1];
        }
        classOrder += (classOrder.empty() ? "" : " ") + as;
    }
    // Compares the two orders as whole lines of names, so one moved field gives one disagreement.
    // For ServerCommand that is "trigger enable url command" against "trigger command enable url".
    c.differs(block.where, name, "", "field order", classOrder, rowOrder);
    return true;
}

// Compares every transcribed type that has a class; every built type must be
// among them, and every departure must excuse a disagreement (full). types
// counts the types compared.
std::vector<std::string>
compareFiles(const std::vector<std::string>& files, int& types, bool full = false,
             std::vector<Departure> allowed = std::vector<Departure>(std::begin(departures),
                                                                     std::end(departures))) {
    // One comparison for all files, so the use of departures adds up across them.
    Comparison c(std::move(allowed));
    std::vector<bool> seen(zel::nodeType::count, false);
    types = 0;
    for (const std::string& file : files) {
        for (const TypeBlock& block : readBlocks(file, c.problems)) {
            if (compareType(block, c)) {
                ++types;
                // compareType returns true only if the factory built a node for this code, so the
                // code is a valid index here.
                seen[static_cast<std::size_t>(std::atoi(block.header[2].c_str()))] = true;
            }
        }
    }
    // Runs only in the full comparison; a sample of a few types is not expected to cover every
    // entry of the factory.
    for (zelInt32 code = 0; full && code < zel::nodeType::count; ++code) {
        if (nodeFactory[code] && !seen[static_cast<std::size_t>(code)])
            c.problems.push_back(std::string(zel::nodeType::name(code)) + " is not transcribed");
    }
    if (full)
        c.reportUnused();
    return c.problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

} // namespace

TEST(NodeTableTranscription, SampleRowsAgreeWithTheNodeClasses) {
    // The sample folder has three types. The comparison is not a full one, so the types and
    // departures it does not touch raise no problem.
    const auto files = tsvFiles(std::string(KEMRO_TEST_DATA_DIR) + "/nodes/sample");
    ASSERT_FALSE(files.empty());
    int types = 0;
    const auto problems = compareFiles(files, types);
    EXPECT_EQ(types, 3);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

std::string writeTemporary(const char* name, const char* text) {
    const std::string path = testing::TempDir() + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
}

TEST(NodeTableTranscription, ComparisonReportsEveryColumnThatDiffers) {
    // Each row wrong in a few columns; a field under another name, one missing and
    // the order of the rest.
    const std::string path = writeTemporary(
        "wrong.tsv", "#type\tGroup\t45\t2\t3\t1\t1\n"
                     "Group\tchildren\tSFNode\tSF3DNode\texposedField\tNULL\t3\t8\t1\t0\t1\n"
                     "Group\taddChildren\tMFNode\tSF2DNode\tfield\t[]\t-\t-\t-\t-\t-\n"
                     "Group\tremovedChildren\tMFNode\tSF3DNode\teventIn\t[]\t-\t-\t-\t-\t-\n"
                     "#type\tCircle\t15\t1\t1\t1\t1\n"
                     "Circle\tradius\tSFFloat\t-\texposedField\t2\t12\t-\t7\t0\t1\n");
    int types = 0;
    // Runs without departures, so nothing can be excused and each wrong column has to appear in
    // the report.
    const std::string report = joined(compareFiles({path}, types, false, {}));
    // The quantization entry is longer than the column's name because "quant" alone would also be
    // found in "quant bits". The 255 is the class's value, against the 3 in the children row.
    for (const char* expected :
         {"DEF count", "DYN count", "node data type", "presence", "field order", "kind",
          "field type", "default", "quant: class has 255", "quant bits", "anim", "bounds"})
        EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
}

TEST(NodeTableTranscription, DepartureExcusesOnlyTheDisagreementItNames) {
    // Agrees with the class except for the default, where the class has 1 and the row says 2.
    const std::string path = writeTemporary(
        "departed.tsv", "#type\tCircle\t15\t1\t1\t1\t1\n"
                        "Circle\tradius\tSFFloat\t-\texposedField\t2\t12\t-\t7\t0\tMAX\n");
    struct Case {
        const char* what;
        Departure departure;
        bool excused;
    };
    // Each case after the first changes one part of the matching departure (value, column or
    // type), and each such change must leave the disagreement standing.
    const Case cases[] = {
        {"named", {"Circle", "radius", "default", "1", "2", "test"}, true},
        {"other value", {"Circle", "radius", "default", "1", "3", "test"}, false},
        {"other column", {"Circle", "radius", "kind", "1", "2", "test"}, false},
        {"other type", {"Rectangle", "radius", "default", "1", "2", "test"}, false},
    };
    for (const Case& c : cases) {
        int types = 0;
        const auto problems = compareFiles({path}, types, false, {c.departure});
        EXPECT_EQ(problems.empty(), c.excused) << c.what << "\n" << joined(problems);
    }
}

TEST(NodeTableTranscription, DepartureThatExcusesNothingIsReported) {
    const std::string path = writeTemporary(
        "agreeing.tsv", "#type\tCircle\t15\t1\t1\t1\t1\n"
                        "Circle\tradius\tSFFloat\t-\texposedField\t1\t12\t-\t7\t0\tMAX\n");
    int types = 0;
    const auto problems =
        compareFiles({path}, types, false, {{"Circle", "radius", "default", "1", "2", "test"}});
    // The file agrees with the class, and outside a full comparison the idle departure goes
    // unreported.
    EXPECT_TRUE(problems.empty()) << joined(problems);
    // The full comparison asks every departure to excuse something.
    const std::string report = joined(
        compareFiles({path}, types, true, {{"Circle", "radius", "default", "1", "2", "test"}}));
    // Looked for inside the report, because a full run over one type also lists every other built
    // type as not transcribed.
    EXPECT_NE(report.find("departure Circle radius default (1 for 2) excuses no disagreement"),
              std::string::npos)
        << report;
}

TEST(NodeTableTranscription, EveryDepartureGivesItsReason) {
    for (const Departure& d : departures)
        EXPECT_GT(std::string(d.reason).size(), 10u) << d.type << " " << d.field;
}

TEST(NodeTableTranscription, TranscribedTablesAgreeWithTheNodeClasses) {
    // Takes the files in the nodes folder itself; the sample subfolder is not searched.
    const auto files = tsvFiles(std::string(KEMRO_TEST_DATA_DIR) + "/nodes");
    // Without transcriptions the test is skipped; a full run over no files would report every type
    // and departure.
    if (files.empty())
        GTEST_SKIP() << "no node table transcriptions in tests/data/nodes yet";
    int types = 0;
    const auto problems = compareFiles(files, types, true);
    // The number of nodes the factory builds. A type block given twice would raise it, which the
    // check for missing types cannot notice.
    EXPECT_EQ(types, 120);
    EXPECT_TRUE(problems.empty()) << problems.size() << " disagreements:\n" << joined(problems);
}
