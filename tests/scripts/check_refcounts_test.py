"""Cases of scripts/check_refcounts.py on a small tree written for each test: a reference base in
runtime/, a scene that holds shared objects through it, a decoder with an operation named release,
and a test that drives the base by hand. Each case plants one fault, or one line the allowlist
accepts."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import check_refcounts  # noqa: E402

# path -> text of a tree that follows the rules.
CLEAN_TREE = {
    "runtime/zelRefCounted.h":
        "#pragma once\nclass zelRefCounted {\npublic:\n"
        "    void retain() const { m_refCount.fetch_add(1); }\n"
        "    void release() const { if (m_refCount.fetch_sub(1) == 1) delete this; }\n};\n",
    "runtime/zelRef.h": "#pragma once\n// reset(): object->release();\n",
    "client2/scene/zelNode.cpp":
        '#include "client2/scene/zelNode.h"\n'
        "void zelNode::lastReferenceReleased() {\n    leaveTables();\n    delete this;\n}\n"
        "// A node's fields are counted by the node: retain() is never called here.\n"
        'const char* text = "release()";\n',
    "client2/decoders/zelDecoder.h":
        "#pragma once\nclass zelDecoder {\npublic:\n    int release() { return 0; }\n};\n",
    "tests/scene/NodeTest.cpp": "TEST(Node, Counts) { node->retain(); node->release(); }\n",
    "build/asan/generated.cpp": "void f() { object->retain(); }\n",
}

# One entry that accepts the decoder's own release.
ALLOWED = [(r"client2/decoders/zelDecoder\.h", r"int release\(\)", "the decoder's own operation")]


def write_tree(root, tree):
    for path, text in tree.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run_check(tree, allowed=None):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, tree)
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            return check_refcounts.check(root, ALLOWED if allowed is None else allowed)


def planted(path, text):
    tree = dict(CLEAN_TREE)
    tree[path] = text
    return tree


class CheckRefcounts(unittest.TestCase):
    def test_a_clean_tree_passes_with_its_allowed_line(self):
        faults, excused = run_check(CLEAN_TREE)
        self.assertEqual(faults, [])
        self.assertEqual([reason for _, reason in excused], ["the decoder's own operation"])

    def test_hand_counting_outside_runtime_is_caught(self):
        cases = [
            ("client2/systems/zelChannel.cpp", "void f() { m_composer->retain(); }\n",
             "retain()/release()"),
            ("client2/systems/zelChannel.cpp", "void f() { m_composer->release(); }\n",
             "retain()/release()"),
            ("server/zelSession.cpp", "void f() { handler.release(); }\n", "retain()/release()"),
            ("client2/systems/zelComposer.h", "void retain() { ++m_refCount; }\n",
             "retain()/release()"),
            ("client2/systems/zelComposer.cpp", "int drop() { return --m_refCount; }\n",
             "stepped by hand"),
            ("server/zelLink.h", "void add() { m_refs.fetch_add(1); }\n", "stepped by hand"),
            ("server/zelLink.h", "void add() { m_holders += 1; }\n", "stepped by hand"),
            ("server/zelWaiters.cpp", "void gone() {\n    if (last)\n        delete this;\n}\n",
             "delete this"),
        ]
        for path, text, kind in cases:
            with self.subTest(text=text):
                faults, _ = run_check(planted(path, text))
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(path, faults[0])
                self.assertIn(kind, faults[0])

    def test_runtime_tests_build_trees_comments_and_strings_are_left_alone(self):
        tree = planted("client2/scene/zelField.cpp",
                       "/* once: m_node->retain();\n   m_node->release(); */\n"
                       'log("++m_refCount");\nint f();  // --m_refs\n')
        faults, _ = run_check(tree)
        self.assertEqual(faults, [])

    def test_an_allowlist_entry_covers_only_its_own_line(self):
        tree = planted("client2/decoders/zelDecoder.h",
                       "class zelDecoder {\n    int release() { return 0; }\n"
                       "    void drop() { m_buffer.release(); }\n};\n")
        faults, _ = run_check(tree)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("m_buffer.release()", faults[0])

    def test_an_allowlist_entry_that_matches_nothing_is_a_fault(self):
        stale = ALLOWED + [(r"client2/gre/zelGone\.cpp", r"release\(\)", "gone")]
        faults, _ = run_check(CLEAN_TREE, stale)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("matches nothing", faults[0])


if __name__ == "__main__":
    unittest.main()
