/*
 * Checks that scripts in the binary BIFS form decode to the expected source text, fields and
 * events. ScriptWriter produces the bits and mirrors the identifier list that the decoder builds
 * while reading, so its calls must come in stream order: declarations first, then functions, then
 * end(). The fixture's decode() loads those bits, runs readScript into m_script and returns the
 * source, which most tests compare literally, spaces included. Malformed scripts are checked
 * through the decoder's failed state, and awkward names and strings through a syntax check.
 */
#include "BifsTestSupport.h"

#include "client2/decoders/bifs/zelDecSFTypes.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelScript.h"

#include <functional>

namespace {

// Statement and expression codes of the binary script form.
enum : unsigned { statementReturn = 3, statementExpression = 4, statementSwitch = 7 };
// Written in 6 bits, whereas statement codes take 3. Operators come before their operands in the
// stream.
enum : unsigned {
    exprParenthesis = 0,
    exprString = 9,
    exprNumber = 10,
    exprIdentifier = 11,
    exprCall = 12,
    exprAssign = 17,
    exprPlus = 35,
    exprBoolean = 48,
};

// Writes scripts in the binary form, keeping its identifier list.
class ScriptWriter {
public:
    // Open to the tests, which mix raw bits with the helpers below; names written raw must be
    // reported through declared().
    BitWriter w;

    // A name a declaration brought into the list.
    ScriptWriter& declared(const std::string& name) {
        // Writes no bits, because the declaration already held the name. Leaving the call out
        // would shift the later indices and could change their width.
        m_names.push_back(name);
        return *this;
    }
    // The bits choose the list form, end the list at once, and add the 0 that also follows the
    // vector form in the declaration test.
    ScriptWriter& noDeclarations() {
        w.bit(1).bit(1).bit(0);
        return *this;
    }
    // A known name is a 1 and its index; a new one is a 0 and its text, and joins the list only
    // after it is written. With f and a in the list, a second a is the bit 1 followed by the
    // one-bit index 1.
    ScriptWriter& identifier(const std::string& name) {
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == name) {
                w.bit(1).put(i, indexBits());
                return *this;
            }
        }
        w.bit(0).cstring(name);
        m_names.push_back(name);
        return *this;
    }
    // function name(args) { statements }, each statement written by one call.
    ScriptWriter& function(const std::string& name, const std::vector<std::string>& args,
                           const std::vector<std::function<void(ScriptWriter&)>>& statements) {
        // A 1 announces a function where end() would write 0. The function's name enters the list
        // before its arguments, which fixes the indices its statements use. Arguments and
        // statements are each preceded by a 1 and closed by a 0, and the 1 after the arguments
        // selects a body of several statements.
        w.bit(1);
        identifier(name);
        for (const std::string& arg : args) {
            w.bit(1);
            identifier(arg);
        }
        w.bit(0).bit(1);
        for (const auto& statement : statements) {
            w.bit(1);
            statement(*this);
        }
        w.bit(0);
        return *this;
    }
    ScriptWriter& end() {
        w.bit(0);
        return *this;
    }
    ScriptWriter& expression(unsigned type) {
        w.put(type, 6);
        return *this;
    }
    // The leading 1 marks an integer, followed by its width in 5 bits. The value must fit that
    // width: 120 needs 7 bits.
    ScriptWriter& integer(unsigned value, unsigned bits) {
        expression(exprNumber);
        w.bit(1).put(bits, 5).put(value, bits);
        return *this;
    }
    // name = value, as an expression statement.
    ScriptWriter& assign(const std::string& name, const std::function<void(ScriptWriter&)>& value) {
        // The target's name is written before value() runs, so a name used on both sides is
        // already known on the right.
        w.put(statementExpression, 3);
        expression(exprAssign).expression(exprIdentifier).identifier(name);
        value(*this);
        w.bit(0); // no further expression
        return *this;
    }

private:
    // The smallest width that can number the whole list: 0 bits for one name, 1 for two, 2 for
    // three or four.
    unsigned indexBits() const {
        unsigned bits = 0;
        while ((1u << bits) < m_names.size())
            ++bits;
        return bits;
    }
    std::vector<std::string> m_names;
};

class ScriptDecoding : public BifsDecoding {
protected:
    // Pass false for scripts that are meant to fail; then only the decoder's state is of interest
    // and the returned text is partial at best.
    std::string decode(const ScriptWriter& script, bool expectComplete = true) {
        load(script.w);
        const bool read = zel::bifs::readScript(decoder, m_script);
        if (expectComplete) {
            EXPECT_TRUE(read);
            EXPECT_TRUE(readAll());
        }
        return m_script.getSource();
    }

    zelScript m_script;
};

TEST_F(ScriptDecoding, WritesAFunctionReturningItsArgument) {
    ScriptWriter s;
    s.noDeclarations();
    // Written by hand because function() always emits the several-statement form. The
    // single-statement form has a 0 in its place and no bits around the statement.
    s.w.bit(1);
    s.identifier("f");
    s.w.bit(1);
    s.identifier("a");
    s.w.bit(0);
    // A block of one statement: return a.
    s.w.bit(0).put(statementReturn, 3).bit(1);
    s.expression(exprIdentifier).identifier("a");
    s.w.bit(0);
    s.end();
    EXPECT_EQ(decode(s), " function f ( a ) {  return a; ;  } ");
}

TEST_F(ScriptDecoding, ReadsTheIndexOfAKnownIdentifierInAsManyBitsAsTheListNeeds) {
    ScriptWriter s;
    s.noDeclarations();
    // The list holds three names, so the indices take two bits: a is 01 and b is 10.
    s.function("f", {"a", "b"}, {[](ScriptWriter& w) {
                   w.assign("a",
                            [](ScriptWriter& v) { v.expression(exprIdentifier).identifier("b"); });
               }});
    s.end();
    // f, a, b: the second use of b is the 2-bit index 2.
    EXPECT_EQ(decode(s), " function f ( a , b ) { a = b;  } ");
}

TEST_F(ScriptDecoding, WritesIntegersAndFloats) {
    ScriptWriter s;
    s.noDeclarations();
    s.function("f", {},
               {[](ScriptWriter& w) { w.assign("x", [](ScriptWriter& v) { v.integer(120, 7); }); },
                [](ScriptWriter& w) {
                    w.assign("y", [](ScriptWriter& v) {
                        // A 0 marks a number spelled in 4-bit characters: digits stand for
                        // themselves, 10 is the point, 11 is E and 15 ends it. So 1, 10, 5, 15
                        // reads as 1.5.
                        v.expression(exprNumber);
                        v.w.bit(0).put(1, 4).put(10, 4).put(5, 4).put(15, 4);
                    });
                },
                [](ScriptWriter& w) {
                    w.assign("z", [](ScriptWriter& v) {
                        v.expression(exprNumber);
                        // "1..5E" is no number.
                        v.w.bit(0).put(1, 4).put(10, 4).put(10, 4).put(5, 4).put(11, 4).put(13, 4);
                    });
                }});
    s.end();
    EXPECT_EQ(decode(s), " function f (  ) { x =  120 ; y =  1.5 ; z =  0 ;  } ");
}

// Characters that cannot stand in an identifier are dropped, so the name becomes aevil and cannot
// close the statement it is in. In the literal, the quotes, the backslash and the newline each
// gain a backslash; a bare quote would end the string and turn the rest into code.
TEST_F(ScriptDecoding, EscapesStringLiteralsAndCleansIdentifiers) {
    ScriptWriter s;
    s.noDeclarations();
    s.function("f", {}, {[](ScriptWriter& w) {
                   w.assign("a\"); evil(\"", [](ScriptWriter& v) {
                       v.expression(exprString);
                       v.w.cstring("say \"hi\"\\\nbye");
                   });
               }});
    s.end();
    EXPECT_EQ(decode(s), " function f (  ) { aevil =  \"say \\\"hi\\\"\\\\\\nbye\" ;  } ");
}

TEST_F(ScriptDecoding, WritesBooleansCallsCommaListsAndSwitches) {
    ScriptWriter s;
    s.noDeclarations();
    s.function(
        "f", {"n"},
        {[](ScriptWriter& w) {
             w.assign("ok", [](ScriptWriter& v) { v.expression(exprBoolean).w.bit(1); });
         },
         [](ScriptWriter& w) {
             // g(n, 1), n = 2
             w.w.put(statementExpression, 3);
             // Each argument follows a 1 and a 0 ends the arguments. The next 1 says that another
             // expression follows, which is what puts the comma and n = 2 into the same statement.
             w.expression(exprCall).identifier("g");
             w.w.bit(1);
             w.expression(exprIdentifier).identifier("n");
             w.w.bit(1);
             w.integer(1, 1);
             w.w.bit(0).bit(1);
             w.expression(exprAssign).expression(exprIdentifier).identifier("n").integer(2, 2);
             w.w.bit(0);
         },
         [](ScriptWriter& w) {
             // switch (n) { case 0: ok = false; case 3: ok = true; default: n = 1 }
             w.w.put(statementSwitch, 3);
             w.expression(exprIdentifier).identifier("n");
             // The 0 ends the switch expression, and 2 is the width of the case values, enough for
             // the largest, 3. After each value a 0 selects a single-statement body, and the bit
             // before the next value tells whether there is another case. Once the cases end, a 1
             // announces the default.
             w.w.bit(0).put(2, 5);
             w.w.put(0, 2).bit(0);
             w.assign("ok", [](ScriptWriter& v) { v.expression(exprBoolean).w.bit(0); });
             w.w.bit(1).put(3, 2).bit(0);
             w.assign("ok", [](ScriptWriter& v) { v.expression(exprBoolean).w.bit(1); });
             w.w.bit(0).bit(1).bit(0);
             w.assign("n", [](ScriptWriter& v) { v.integer(1, 1); });
         }});
    s.end();
    EXPECT_EQ(decode(s),
              " function f ( n ) { ok =  true ; g( n ,  1  ) , n =  2 ;  switch ( n ) "
              "{  case 0 : ok =  false ;  case 3 : ok =  true ;  default: n =  1 ;  } ;  } ");
}

TEST_F(ScriptDecoding, AddsTheDeclaredFieldsAndEventsToTheNode) {
    ScriptWriter s;
    // Vector description of three declarations.
    s.w.bit(0).put(2, 4).put(3, 2);
    // Each declaration is a 2-bit kind, a 6-bit type and a name. A field then has a flag that
    // tells whether a value follows; an eventIn has no such flag.
    s.w.put(0, 2).put(3, 6).cstring("count").bit(0);           // field SFInt32, default value
    s.w.put(0, 2).put(1, 6).cstring("level").bit(1).flt(0.5f); // field SFFloat 0.5
    s.w.put(1, 2).put(36, 6).cstring("set_names");             // eventIn MFString
    s.w.bit(0);
    // Same order as the declarations, so set_names is index 2 and the function's name is written
    // as an index instead of text.
    s.declared("count").declared("level").declared("set_names");
    s.function("set_names", {"value"}, {[](ScriptWriter& w) {
                   w.assign("count", [](ScriptWriter& v) { v.integer(1, 1); });
               }});
    s.end();
    EXPECT_EQ(decode(s), " function set_names ( value ) { count =  1 ;  } ");
    const zelField* count = m_script.findField("count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->getKind(), zel::fieldKind::field);
    // Still the default: decoding only builds the source, so the assignment in set_names has not
    // run.
    EXPECT_EQ(zel::text::formatFieldValue(*count), "0");
    EXPECT_EQ(zel::text::formatFieldValue(*m_script.findField("level")), "0.5");
    const zelField* names = m_script.findField("set_names");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->getKind(), zel::fieldKind::eventIn);
    EXPECT_EQ(names->getTypeCode(), zel::fieldType::MFString);
    EXPECT_EQ(m_script.getInCount(), 2);
    EXPECT_STREQ(m_script.getIdentifier(0), "count");
}

// The first script declares a field of type 41 and the second uses expression code 60. Neither
// code is known, so reading must put the decoder in its failed state, since the length of what
// follows cannot be told.
TEST_F(ScriptDecoding, FindsUnknownTypesBad) {
    ScriptWriter field;
    field.w.bit(1).bit(0).put(0, 2).put(41, 6).cstring("x");
    decode(field, false);
    EXPECT_TRUE(decoder.failed());

    ScriptWriter expression;
    expression.noDeclarations();
    expression.function("f", {}, {[](ScriptWriter& w) {
                            w.w.put(statementExpression, 3);
                            w.expression(60);
                        }});
    decode(expression, false);
    EXPECT_TRUE(decoder.failed());
}

TEST_F(ScriptDecoding, WritesScriptsThatNodeAccepts) {
    std::vector<std::string> sources;
    // A fresh zelScript for each source keeps the scripts apart. The text is not compared here;
    // the syntax check at the end judges it.
    const auto add = [&](const ScriptWriter& s) {
        zelScript script;
        load(s.w);
        zel::bifs::readScript(decoder, script);
        sources.push_back(script.getSource());
    };
    ScriptWriter strings;
    strings.noDeclarations();
    strings.function("f", {}, {[](ScriptWriter& w) {
                         w.assign("s", [](ScriptWriter& v) {
                             // The operator comes first, then the left string, then a
                             // parenthesised right side that its own 0 closes. The characters
                             // cover both quotes, the backslash and control characters that would
                             // break a literal if copied as they are.
                             v.expression(exprPlus).expression(exprString);
                             v.w.cstring("a\"b\\c\nd\re\tf");
                             v.expression(exprParenthesis).expression(exprString);
                             v.w.cstring("'");
                             v.w.bit(0);
                         });
                     }});
    strings.end();
    add(strings);
    ScriptWriter names;
    names.noDeclarations();
    // These names start with a digit, start with a sign or hold no usable character at all, so
    // cleaning must still leave something that parses as an identifier.
    names.function("1 f", {"-x"}, {[](ScriptWriter& w) {
                       w.assign("}{", [](ScriptWriter& v) { v.integer(5, 3); });
                   }});
    names.end();
    add(names);
    checkScriptSyntax(sources);
}

} // namespace
