/*
 * Parses two BT scene texts into trees of Element and reports the first place where they differ.
 * parse() splits the text into tokens and runs a recursive descent Parser, which puts the tree in
 * a common form: fields and routes are sorted, plain words are lower-cased, and object descriptor
 * commands are dropped. compare() then walks both trees side by side and returns an empty string
 * when they match. Numbers may differ slightly, and strings holding scripts are compared token by
 * token through scriptTokens(). A parse error is kept in the Document and reported by compare()
 * before the trees are looked at.
 */
#include "BtCompare.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace bt {
namespace {

// Comments keep a token, without their text, because a comment right after the opening brace of a
// command buffer marks that buffer as a wildcard. Where a node, field or list item is expected, a
// comment is a parse error.
struct Token {
    enum class Kind { word, string, open, close, openList, closeList, comment, end };
    Kind kind;
    std::string text;
};

std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            const std::size_t end = text.find('\n', i);
            tokens.push_back({Token::Kind::comment, ""});
            // Stops at the newline itself, which the next round skips as white space.
            i = end == std::string::npos ? text.size() : end;
        } else if (c == '"') {
            std::string value;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash is dropped and the character after it is taken as it stands, so an
                // escaped quote does not end the string. A string without a closing quote runs to
                // the end of the text.
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i];
            }
            ++i;
            tokens.push_back({Token::Kind::string, value});
        } else if (c == '{' || c == '}' || c == '[' || c == ']') {
            const Token::Kind kind = c == '{'   ? Token::Kind::open
                                     : c == '}' ? Token::Kind::close
                                     : c == '[' ? Token::Kind::openList
                                                : Token::Kind::closeList;
            tokens.push_back({kind, std::string(1, c)});
            ++i;
        } else {
            // A word runs up to white space, a bracket, a quote or a #. Commas do not separate, so
            // 1,2 is a single word.
            std::size_t end = i;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   !std::strchr("{}[]\"#", text[end]))
                ++end;
            tokens.push_back({Token::Kind::word, text.substr(i, end - i)});
            i = end;
        }
    }
    // The closing end token lets peek() and next() return a token at every position, even for an
    // empty text.
    tokens.push_back({Token::Kind::end, ""});
    return tokens;
}

// True only when the whole text is a number, so 12px is refused. Hexadecimal is read as an
// integer: 0x1F gives 31. A bare 0x falls to strtod, which stops at the x, and is refused too.
bool isNumber(const std::string& text, double* value = nullptr) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')
                         ? static_cast<double>(std::strtoull(text.c_str() + 2, &end, 16))
                         : std::strtod(text.c_str(), &end);
    if (!end || *end != '\0')
        return false;
    if (value)
        *value = v;
    return true;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string serialize(const Element& e) {
    std::string out = std::to_string(static_cast<int>(e.kind)) + ":" + e.text + "(";
    for (const Element& child : e.children)
        out += serialize(child) + ",";
    return out + ")";
}

// Recursive descent over the tokens. Methods do not return errors: fail() records the first one in
// the Document and jumps to the end token, and the parsing loops stop because they test for the
// error.
class Parser {
public:
    Parser(const std::string& text, Document& doc) : m_tokens(tokenize(text)), m_doc(doc) {}

    // The result is always ordered as nodes, one routes element (even if empty), then timed
    // blocks. Two texts that place their routes at different points between the nodes therefore
    // still compare as equal, while the nodes and the blocks keep their own order.
    void document() {
        std::vector<Element> nodes;
        Element routes{Element::Kind::routes, "routes", {}, false};
        std::vector<Element> blocks;
        while (peek().kind != Token::Kind::end && m_doc.error.empty()) {
            const std::string word = peek().text;
            if (word == "InitialObjectDescriptor") {
                next();
                skipBalanced();
            } else if (word == "RAP") {
                next();
            } else if (word == "AT") {
                next();
                // The time is kept as text and is not compared as a number, so AT 0 and AT 0.0
                // count as different.
                Element at{Element::Kind::at, next().text, {}, false};
                expect(Token::Kind::open);
                commands(at.children);
                expect(Token::Kind::close);
                if (at.text == "0" && at.children.size() == 1 &&
                    at.children[0].text == "REPLACE SCENE") {
                    // A first scene written as a replacement at time 0.
                    Element& replace = at.children[0];
                    // commands() gives a scene replacement the root node as child 0 and the routes
                    // as child 1. Both are lifted out here, so this form equals a text that writes
                    // the scene directly.
                    nodes.push_back(replace.children[0]);
                    if (replace.children.size() > 1)
                        for (Element& r : replace.children[1].children)
                            routes.children.push_back(r);
                } else if (!at.children.empty()) {
                    // A block that held nothing but skipped object descriptor commands has no
                    // children and is left out.
                    blocks.push_back(std::move(at));
                }
            } else if (word == "ROUTE" || (word == "DEF" && peek(2).text == "ROUTE")) {
                // In DEF name ROUTE the keyword is the third token, so it takes a look two tokens
                // ahead to tell a named route from a named node.
                routes.children.push_back(route());
            } else if (peek().kind == Token::Kind::word) {
                nodes.push_back(nodeValue());
            } else {
                fail("unexpected token " + peek().text);
            }
        }
        sortRoutes(routes);
        for (Element& n : nodes)
            m_doc.items.push_back(std::move(n));
        m_doc.items.push_back(std::move(routes));
        for (Element& b : blocks)
            m_doc.items.push_back(std::move(b));
    }

private:
    const Token& peek(std::size_t ahead = 0) const {
        // Clamped to the last token, so looking ahead near the end sees the end token.
        const std::size_t at = std::min(m_pos + ahead, m_tokens.size() - 1);
        return m_tokens[at];
    }
    // Returns the current token and moves on, but never past the end token. The reference stays
    // valid because the token list does not change after construction.
    const Token& next() {
        const Token& t = peek();
        if (m_pos < m_tokens.size() - 1)
            ++m_pos;
        return t;
    }
    // Only the first error is kept, as later ones would merely follow from the jump to the end.
    // The position is put in the message before that jump.
    void fail(const std::string& why) {
        if (m_doc.error.empty())
            m_doc.error = why + " at token " + std::to_string(m_pos);
        m_pos = m_tokens.size() - 1;
    }
    void expect(Token::Kind kind) {
        if (next().kind != kind)
            fail("unexpected " + m_tokens[m_pos - 1].text);
    }
    void expectWord(const char* word) {
        if (next().text != word)
            fail(std::string("expected ") + word);
    }
    // Takes at least one token and goes on until each opened bracket is closed; braces and square
    // brackets share one depth. If the first token opens nothing, just that token is skipped.
    void skipBalanced() {
        int depth = 0;
        do {
            const Token& t = next();
            if (t.kind == Token::Kind::open || t.kind == Token::Kind::openList)
                ++depth;
            else if (t.kind == Token::Kind::close || t.kind == Token::Kind::closeList)
                --depth;
            else if (t.kind == Token::Kind::end)
                return;
        } while (depth > 0);
    }

    // Besides the three keywords, a node needs a capitalized word with an opening brace after it.
    // The brace keeps TRUE from being taken for a node type.
    bool nodeAhead() const {
        const Token& t = peek();
        if (t.kind != Token::Kind::word)
            return false;
        if (t.text == "DEF" || t.text == "USE" || t.text == "NULL")
            return true;
        return std::isupper(static_cast<unsigned char>(t.text[0])) &&
               peek(1).kind == Token::Kind::open;
    }

    bool scalarAhead() const {
        const Token& t = peek();
        if (t.kind == Token::Kind::string)
            return true;
        if (t.kind != Token::Kind::word)
            return false;
        return isNumber(t.text) || t.text == "true" || t.text == "false" || t.text == "TRUE" ||
               t.text == "FALSE" || t.text.rfind("od:", 0) == 0;
    }

    // Strings keep their case, but other words are lowered so that TRUE and true compare as equal.
    Element atom() {
        const Token& t = next();
        if (t.kind == Token::Kind::string)
            return Element{Element::Kind::string, t.text, {}, false};
        return Element{Element::Kind::atom, lower(t.text), {}, false};
    }

    Element nodeValue() {
        std::string def;
        if (peek().text == "NULL") {
            next();
            return Element{Element::Kind::atom, "NULL", {}, false};
        }
        if (peek().text == "USE") {
            next();
            return Element{Element::Kind::use, next().text, {}, false};
        }
        if (peek().text == "DEF") {
            next();
            def = next().text;
        }
        Element node{Element::Kind::node, next().text, {}, false};
        // The bare type is recorded before the DEF name is added to the text, so nodeTypes holds
        // Transform while the element reads Transform DEF N1.
        m_doc.nodeTypes.insert(node.text);
        if (!def.empty())
            node.text += " DEF " + def;
        expect(Token::Kind::open);
        while (peek().kind != Token::Kind::close && m_doc.error.empty()) {
            if (peek().kind != Token::Kind::word) {
                fail("field name expected");
                break;
            }
            node.children.push_back(field());
        }
        expect(Token::Kind::close);
        // Sorting by name makes the order in which a node's fields are written irrelevant to the
        // comparison.
        std::sort(node.children.begin(), node.children.end(),
                  [](const Element& a, const Element& b) { return a.text < b.text; });
        return node;
    }

    // Declarations put the name in the text and the type in a child: eventIn SFBool go becomes the
    // text "eventIn go" with the atom SFBool. With the name in the text, sorting also orders
    // declarations of the same sort.
    Element field() {
        const std::string name = next().text;
        if (name == "eventIn" || name == "eventOut") {
            Element decl{Element::Kind::field, name + " ", {}, false};
            decl.children.push_back(Element{Element::Kind::atom, next().text, {}, false});
            decl.text += next().text;
            return decl;
        }
        if (name == "field") {
            Element decl{Element::Kind::field, "field ", {}, false};
            decl.children.push_back(Element{Element::Kind::atom, next().text, {}, false});
            decl.text += next().text;
            value(decl.children);
            return decl;
        }
        Element f{Element::Kind::field, name, {}, false};
        value(f.children);
        return f;
    }

    // The first token decides the form: a list, a command buffer, a node, or a run of scalars. A
    // list keeps its own element, so [1] and a bare 1 are not the same.
    void value(std::vector<Element>& out) {
        if (peek().kind == Token::Kind::openList) {
            next();
            Element list{Element::Kind::list, "", {}, false};
            while (peek().kind != Token::Kind::closeList && m_doc.error.empty()) {
                if (nodeAhead())
                    list.children.push_back(nodeValue());
                else if (scalarAhead())
                    list.children.push_back(atom());
                else
                    fail("list item expected");
            }
            expect(Token::Kind::closeList);
            out.push_back(std::move(list));
            return;
        }
        if (peek().kind == Token::Kind::open) {
            next();
            Element buffer{Element::Kind::buffer, "", {}, false};
            if (peek().kind == Token::Kind::comment) {
                buffer.wildcard = true;
                skipUntilClose();
            } else {
                commands(buffer.children);
            }
            expect(Token::Kind::close);
            out.push_back(std::move(buffer));
            return;
        }
        if (nodeAhead()) {
            out.push_back(nodeValue());
            return;
        }
        // Takes scalars until something else follows, which is how 1 2 ends before the next field
        // name. With no scalar ahead, the field gets no children and no error is raised.
        while (scalarAhead())
            out.push_back(atom());
    }

    // Stops at the first closing brace without counting nested ones, so a wildcard buffer must
    // hold no braces of its own.
    void skipUntilClose() {
        while (peek().kind != Token::Kind::close && peek().kind != Token::Kind::end)
            next();
    }

    // The whole route becomes one text, such as DEF R ROUTE A.x TO B.y, so it can be sorted and
    // compared as a single item.
    Element route() {
        std::string text;
        if (peek().text == "DEF") {
            next();
            text = "DEF " + next().text + " ";
        }
        expectWord("ROUTE");
        text += "ROUTE " + next().text;
        expectWord("TO");
        text += " TO " + next().text;
        return Element{Element::Kind::atom, text, {}, false};
    }

    static void sortRoutes(Element& routes) {
        std::sort(routes.children.begin(), routes.children.end(),
                  [](const Element& a, const Element& b) { return a.text < b.text; });
    }

    // "target" or "target[index]".
    std::string target() {
        std::string text = next().text;
        if (peek().kind == Token::Kind::openList) {
            next();
            text += "[" + next().text + "]";
            expect(Token::Kind::closeList);
        }
        return text;
    }

    // Reads commands until a token that is not a word, normally the closing brace, which is left
    // for the caller to check.
    void commands(std::vector<Element>& out) {
        while (peek().kind == Token::Kind::word && m_doc.error.empty()) {
            const std::string word = next().text;
            Element command{Element::Kind::command, word, {}, false};
            // Object descriptor commands: UPDATE OD [...], UPDATE ESD IN id esDescr [...],
            // REMOVE OD [...], REMOVE ESD FROM id [...].
            if (word == "UPDATE" || word == "REMOVE") {
                // Taking the next word consumes OD or ESD. The ESD forms have more words before
                // their bracketed part, and all must be consumed, since skipBalanced() would
                // otherwise stop after one of them.
                if (next().text == "ESD") {
                    next(); // IN or FROM (the dump writes "in")
                    next(); // the object descriptor's id
                    if (word == "UPDATE")
                        next(); // esDescr
                }
                skipBalanced();
                continue;
            }
            if (word == "REPLACE" && peek().text == "SCENE") {
                next();
                expectWord("BY");
                command.text = "REPLACE SCENE";
                command.children.push_back(nodeValue());
                Element routes{Element::Kind::routes, "routes", {}, false};
                while (peek().text == "ROUTE" || (peek().text == "DEF" && peek(2).text == "ROUTE"))
                    routes.children.push_back(route());
                sortRoutes(routes);
                // document() relies on this order, with the node first and the routes second.
                command.children.push_back(std::move(routes));
            } else if ((word == "REPLACE" || word == "DELETE" || word == "INSERT") &&
                       peek().text == "ROUTE") {
                // The route forms are tested before the plain REPLACE, INSERT and DELETE, which
                // would take the word ROUTE for a target or fail on it. They are stored as text
                // alone, for instance REPLACE ROUTE R BY A.x TO B.y.
                next();
                command.text += " ROUTE";
                if (word == "INSERT") {
                    if (peek().text == "DEF") {
                        next();
                        command.text += " DEF " + next().text;
                    }
                    command.text += " " + next().text;
                    expectWord("TO");
                    command.text += " TO " + next().text;
                } else {
                    command.text += " " + next().text;
                    if (word == "REPLACE") {
                        expectWord("BY");
                        command.text += " BY " + next().text;
                        expectWord("TO");
                        command.text += " TO " + next().text;
                    }
                }
            } else if (word == "REPLACE") {
                command.text += " " + target();
                expectWord("BY");
                value(command.children);
            } else if (word == "INSERT") {
                expectWord("AT");
                command.text += " AT " + target();
                value(command.children);
            } else if (word == "APPEND") {
                expectWord("TO");
                command.text += " TO " + target();
                value(command.children);
            } else if (word == "DELETE") {
                if (peek().text == "LAST") {
                    next();
                    command.text += " LAST";
                }
                command.text += " " + target();
            } else {
                fail("unknown command " + word);
                return;
            }
            out.push_back(std::move(command));
        }
    }

    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
    Document& m_doc;
};

// The tolerance is a thousandth of the larger magnitude, but at least 0.001. So 2000 matches 2001
// (limit 2.001), 0 matches 0.0005, and 1 does not match 1.01.
bool sameNumber(const std::string& a, const std::string& b) {
    double x = 0.0;
    double y = 0.0;
    if (!isNumber(a, &x) || !isNumber(b, &y))
        return false;
    return std::fabs(x - y) <= 1e-3 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

// Both scripts need the same number of tokens. A pair that differs as text still passes when both
// are numbers within the tolerance.
bool sameScript(const std::string& a, const std::string& b) {
    const std::vector<std::string> x = scriptTokens(a);
    const std::vector<std::string> y = scriptTokens(b);
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i] && !sameNumber(x[i], y[i]))
            return false;
    }
    return true;
}

std::string describe(const Element& e) {
    std::string text = serialize(e);
    return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

// Depth first; returns the first difference with the path leading to it, or an empty string. The
// two sides are not interchangeable, because a wildcard counts only in the expected tree.
std::string compareElements(const Element& e, const Element& a, const std::string& path) {
    // Checked before the kinds, so a wildcard buffer accepts whatever stands in its place.
    if (e.kind == Element::Kind::buffer && e.wildcard)
        return "";
    if (e.kind != a.kind)
        return path + ": expected " + describe(e) + ", got " + describe(a);
    if (e.text != a.text) {
        // Only atoms are compared as numbers, and only strings that both start with javascript: as
        // scripts. Other text has to be identical.
        const bool numbers = e.kind == Element::Kind::atom && sameNumber(e.text, a.text);
        const bool scripts = e.kind == Element::Kind::string &&
                             e.text.rfind("javascript:", 0) == 0 &&
                             a.text.rfind("javascript:", 0) == 0 && sameScript(e.text, a.text);
        if (!numbers && !scripts)
            return path + ": expected \"" + e.text.substr(0, 200) + "\", got \"" +
                   a.text.substr(0, 200) + "\"";
    }
    const std::string here = path + "/" + e.text.substr(0, 40);
    // The children both sides have are compared before the counts, so a changed item is reported
    // where it is and not as a wrong number of parts.
    for (std::size_t i = 0; i < std::min(e.children.size(), a.children.size()); ++i) {
        const std::string difference = compareElements(e.children[i], a.children[i], here);
        if (!difference.empty())
            return difference;
    }
    if (e.children.size() != a.children.size()) {
        // The shorter length is also the index of the first surplus child: with 3 expected and 5
        // found, it is child 3 of the actual element.
        const std::size_t i = std::min(e.children.size(), a.children.size());
        return here + ": expected " + std::to_string(e.children.size()) + " parts, got " +
               std::to_string(a.children.size()) +
               "; first extra: " + describe(i < e.children.size() ? e.children[i] : a.children[i]);
    }
    return "";
}

} // namespace

// Does not throw on bad input; the caller finds the reason in the error of the returned Document.
Document parse(const std::string& text) {
    Document doc;
    Parser(text, doc).document();
    return doc;
}

std::string compare(const Document& expected, const Document& actual) {
    if (!expected.error.empty())
        return "expected text: " + expected.error;
    if (!actual.error.empty())
        return "actual text: " + actual.error;
    // Both item lists are wrapped in an element with the same text, so the top level goes through
    // the same comparison as the rest and a missing item is reported in the same way.
    Element e{Element::Kind::list, "document", expected.items, false};
    Element a{Element::Kind::list, "document", actual.items, false};
    return compareElements(e, a, "");
}

std::vector<std::string> scriptTokens(const std::string& source) {
    // Longer operators stand before their own beginnings, because the first match wins: with >>
    // ahead of >>>=, the latter would be split.
    static const char* const punctuators[] = {
        ">>>=", ">>>", "<<=", ">>=", "===", "!==", "==", "!=", "<=", ">=", "&&", "||",
        "++",   "--",  "+=",  "-=",  "*=",  "/=",  "%=", "&=", "|=", "^=", "<<", ">>"};
    std::vector<std::string> tokens;
    std::size_t i = source.rfind("javascript:", 0) == 0 ? 11 : 0;
    while (i < source.size()) {
        const char c = source[i];
        // Braces and semicolons are dropped with the white space, so scripts that differ only in
        // these give the same tokens: if(a>=1){b='x';} becomes if ( a >= 1 ) b = S:x.
        if (std::isspace(static_cast<unsigned char>(c)) || c == '{' || c == '}' || c == ';') {
            ++i;
        } else if (c == '"' || c == '\'') {
            // The S: prefix keeps the string 'x' apart from the name x. The kind of quote is not
            // kept, so 'x' and "x" are equal.
            std::string value = "S:";
            for (++i; i < source.size() && source[i] != c; ++i) {
                if (source[i] == '\\' && i + 1 < source.size())
                    ++i;
                value += source[i];
            }
            ++i;
            tokens.push_back(value);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < source.size() &&
                    std::isdigit(static_cast<unsigned char>(source[i + 1])))) {
            std::size_t end = i;
            // A sign belongs to the number only right after an e or E, so 1.5e-3 is one token but
            // 1-3 is three.
            while (end < source.size() &&
                   (std::isalnum(static_cast<unsigned char>(source[end])) || source[end] == '.' ||
                    ((source[end] == '-' || source[end] == '+') &&
                     (source[end - 1] == 'E' || source[end - 1] == 'e'))))
                ++end;
            tokens.push_back(source.substr(i, end - i));
            i = end;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            std::size_t end = i;
            while (end < source.size() && (std::isalnum(static_cast<unsigned char>(source[end])) ||
                                           source[end] == '_' || source[end] == '$'))
                ++end;
            tokens.push_back(source.substr(i, end - i));
            i = end;
        } else {
            std::string op(1, c);
            for (const char* p : punctuators) {
                if (source.compare(i, std::strlen(p), p) == 0) {
                    op = p;
                    break;
                }
            }
            tokens.push_back(op);
            i += op.size();
        }
    }
    return tokens;
}

} // namespace bt
