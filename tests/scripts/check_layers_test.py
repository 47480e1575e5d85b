"""Cases of scripts/check_layers.py on a small tree written for each test: a runtime, a scene
library over it, a decoder over the scene, a platform layer folded into the runtime, a program,
a header-only interface kept apart from its folder's library, and a player control on Qt with
the Qt platform layer folded in, over a registry store and a COM layer that are libraries of
their own. Each case plants one fault."""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import check_layers  # noqa: E402

# path -> text of a tree that follows the rules.
CLEAN_TREE = {
    "runtime/zelTypes.h": "#pragma once\n#include <cstdint>\n",
    "runtime/zelThread.h": '#pragma once\n#include "runtime/zelTypes.h"\n',
    "runtime/zelThread.cpp": '#include "runtime/zelThread.h"\n#include "zelTypes.h"\n',
    "platform/posix/zelThreadImpl_posix.h": '#pragma once\n#include "runtime/zelThread.h"\n',
    "platform/posix/zelThreadImpl_posix.cpp":
        '#include "platform/posix/zelThreadImpl_posix.h"\n#include <pthread.h>\n',
    "client2/scene/zelNode.h": '#pragma once\n#include "runtime/zelTypes.h"\n',
    "client2/scene/zelNode.cpp": '#include "client2/scene/zelNode.h"\n',
    "client2/decoders/zelStreamDecoder.h": '#pragma once\n#include "runtime/zelTypes.h"\n',
    "client2/decoders/zelRegistry.cpp": '#include "client2/decoders/zelStreamDecoder.h"\n',
    "client2/decoders/bifs/zelBifsDecoder.cpp":
        '#include "client2/decoders/zelStreamDecoder.h"\n#include "client2/scene/zelNode.h"\n',
    "tests/scene/Support.h": '#pragma once\n#include "client2/scene/zelNode.h"\n',
    "tests/scene/NodeTest.cpp": '#include "tests/scene/Support.h"\n#include <gtest/gtest.h>\n',
    "platform/registry/zelRegistry.h": '#pragma once\n#include "runtime/zelTypes.h"\n',
    "platform/registry/zelRegistry.cpp": '#include "platform/registry/zelRegistry.h"\n',
    "platform/com/zelUnknown.h": '#pragma once\n#include "platform/registry/zelRegistry.h"\n',
    "platform/com/zelUnknown.cpp": '#include "platform/com/zelUnknown.h"\n',
    "platform/qt/zelWidgetImpl_qt.h": '#pragma once\n#include <QWidget>\n',
    "platform/qt/zelWidgetImpl_qt.cpp":
        '#include "platform/qt/zelWidgetImpl_qt.h"\n#include <QtCore/qglobal.h>\n',
    "control/zelControl.cpp":
        '#include "platform/com/zelUnknown.h"\n#include "platform/registry/zelRegistry.h"\n'
        '#include "platform/qt/zelWidgetImpl_qt.h"\n#include <QWidget>\n',
    "tests/platform/qt/WidgetQtTest.cpp": '#include <QApplication>\n#include <gtest/gtest.h>\n',
}

# target -> (type, sources, links, interface links)
CLEAN_GRAPH = {
    "kemro_platform_posix": ("OBJECT_LIBRARY", ["platform/posix/zelThreadImpl_posix.cpp"],
                             ["Threads::Threads"], ["Threads::Threads"]),
    "kemro_runtime": ("STATIC_LIBRARY",
                      ["runtime/zelThread.cpp", "$<TARGET_OBJECTS:kemro_platform_posix>"],
                      ["Threads::Threads"], ["Threads::Threads"]),
    "kemro_scene": ("STATIC_LIBRARY", ["client2/scene/zelNode.cpp"],
                    ["kemro_runtime"], ["kemro_runtime"]),
    "kemro_stream_decoder": ("INTERFACE_LIBRARY", ["client2/decoders/zelStreamDecoder.h"],
                             [], ["kemro_runtime"]),
    "kemro_decoders": ("STATIC_LIBRARY", ["client2/decoders/zelRegistry.cpp"],
                       ["kemro_stream_decoder"], ["kemro_stream_decoder"]),
    "kemro_bifs": ("STATIC_LIBRARY", ["client2/decoders/bifs/zelBifsDecoder.cpp"],
                   ["kemro_stream_decoder", "kemro_scene"], ["kemro_stream_decoder", "kemro_scene"]),
    "test_scene": ("EXECUTABLE", ["tests/scene/NodeTest.cpp"],
                   ["kemro_scene", "GTest::gtest"], []),
    "kemro_registry": ("STATIC_LIBRARY", ["platform/registry/zelRegistry.cpp"],
                       ["kemro_runtime"], ["kemro_runtime"]),
    "kemro_com": ("STATIC_LIBRARY", ["platform/com/zelUnknown.cpp"],
                  ["kemro_registry"], ["kemro_registry"]),
    "kemro_platform_qt": ("OBJECT_LIBRARY", ["platform/qt/zelWidgetImpl_qt.cpp"],
                          ["Qt6::Widgets"], ["Qt6::Widgets"]),
    # A test program that builds the Qt layer into itself too, named before the control: the
    # layer still belongs to the library it is folded into.
    "test_platform_qt": ("EXECUTABLE", ["tests/platform/qt/WidgetQtTest.cpp",
                                        "$<TARGET_OBJECTS:kemro_platform_qt>"],
                         ["Qt6::Widgets", "GTest::gtest"], []),
    "kemroctl": ("SHARED_LIBRARY", ["control/zelControl.cpp",
                                    "$<TARGET_OBJECTS:kemro_platform_qt>"],
                 ["kemro_com", "kemro_registry", "Qt6::Widgets"], []),
}


class Tree:
    """A tree and its build files in a temporary folder, with one fault planted."""

    def __init__(self, root, files, graph):
        self.root = root
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        self.commands = [
            {"directory": os.path.join(root, "build"), "file": os.path.join(root, source),
             "command": f"c++ -I{root} -Wall -std=c++17 -o x.o -c {os.path.join(root, source)}"}
            for target in graph.values() for source in target[1]
            if source.endswith(".cpp")
        ]
        self.graph = {"source_dir": root, "targets": {
            name: {"type": kind, "links": links, "interface_links": exposed,
                   "sources": [s if s.startswith("$<") else os.path.join(root, s)
                               for s in sources]}
            for name, (kind, sources, links, exposed) in graph.items()}}

    def faults(self):
        return check_layers.Project(self.commands, self.graph).check()

    def run_main(self):
        build = os.path.join(self.root, "build")
        os.makedirs(build, exist_ok=True)
        with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(self.commands, f)
        with open(os.path.join(build, "kemro_link_graph.json"), "w", encoding="utf-8") as f:
            json.dump(self.graph, f)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            code = check_layers.main([build])
        return code, out.getvalue()


def planted(files=None, graph=None):
    tree_files = dict(CLEAN_TREE)
    tree_files.update(files or {})
    tree_graph = dict(CLEAN_GRAPH)
    tree_graph.update(graph or {})
    return tree_files, tree_graph


class CheckLayersTest(unittest.TestCase):
    def check(self, files, graph):
        with tempfile.TemporaryDirectory() as root:
            return Tree(root, files, graph).faults()

    def test_a_tree_that_follows_the_rules_passes(self):
        self.assertEqual(self.check(*planted()), [])

    def test_an_upward_include_fails_the_command_with_its_file_and_line(self):
        files, graph = planted(files={
            "runtime/zelThread.cpp": '#include "runtime/zelThread.h"\n'
                                     '#include "client2/scene/zelNode.h"\n'})
        with tempfile.TemporaryDirectory() as root:
            code, out = Tree(root, files, graph).run_main()
        self.assertEqual(code, 1)
        self.assertIn("runtime/zelThread.cpp:2: includes client2/scene/zelNode.h", out)

    def test_each_planted_fault_is_reported(self):
        cases = [
            ("an include of a declared library of a higher layer",
             {"client2/scene/zelNode.cpp": '#include "client2/decoders/zelStreamDecoder.h"\n'},
             {"kemro_scene": ("STATIC_LIBRARY", ["client2/scene/zelNode.cpp"],
                              ["kemro_stream_decoder"], ["kemro_stream_decoder"])},
             ["client2/scene/zelNode.cpp:1: includes client2/decoders/zelStreamDecoder.h: "
              "up from the scene layer to decoders",
              "kemro_scene: links kemro_stream_decoder: up from the scene layer to decoders"]),
            ("a header of a library that is not linked",
             {"tests/scene/NodeTest.cpp": '#include "client2/decoders/zelStreamDecoder.h"\n'},
             {},
             ["tests/scene/NodeTest.cpp:1: includes client2/decoders/zelStreamDecoder.h of "
              "kemro_stream_decoder, which test_scene does not link"]),
            ("a header that a dependency uses only privately",
             {"client2/decoders/bifs/zelBifsDecoder.cpp": '#include "runtime/zelThread.h"\n'},
             {"kemro_bifs": ("STATIC_LIBRARY", ["client2/decoders/bifs/zelBifsDecoder.cpp"],
                             ["kemro_decoders"], ["kemro_decoders"]),
              "kemro_decoders": ("STATIC_LIBRARY", ["client2/decoders/zelRegistry.cpp"],
                                 ["kemro_stream_decoder"], ["$<LINK_ONLY:kemro_stream_decoder>"])},
             ["client2/decoders/bifs/zelBifsDecoder.cpp:1: includes runtime/zelThread.h of "
              "kemro_runtime, which kemro_bifs does not link"]),
            ("a header in a folder of no library",
             {"client2/od/zelDescriptor.h": "#pragma once\n",
              "client2/scene/zelNode.h": '#pragma once\n#include "client2/od/zelDescriptor.h"\n'},
             {},
             ["client2/scene/zelNode.h:2: includes client2/od/zelDescriptor.h, which belongs "
              "to no library"]),
            ("a platform layer that includes what its host does not link",
             {"platform/posix/zelThreadImpl_posix.cpp": '#include "client2/scene/zelNode.h"\n'},
             {},
             ["platform/posix/zelThreadImpl_posix.cpp:1: includes client2/scene/zelNode.h of "
              "kemro_scene, which kemro_platform_posix does not link"]),
            ("a platform header included by an engine library it is not folded into",
             {"client2/scene/zelNode.cpp": '#include "platform/posix/zelThreadImpl_posix.h"\n'},
             {},
             ["client2/scene/zelNode.cpp:1: includes platform/posix/zelThreadImpl_posix.h: a "
              "platform layer is reached only through the engine's interfaces or from the "
              "library it is folded into"]),
            ("a window-system header outside platform/",
             {"client2/scene/zelNode.cpp": "#include <EGL/egl.h>\n#include <QWidget>\n"
                                           "#include <SDL.h>\n#include <QtGui/qwindow.h>\n"},
             {},
             ["client2/scene/zelNode.cpp:1: includes <EGL/egl.h>: only platform/ may use that API",
              "client2/scene/zelNode.cpp:2: includes <QWidget>: only platform/qt, control, host, "
              "tools/probe and their tests may use Qt",
              "client2/scene/zelNode.cpp:3: includes <SDL.h>: only platform/ may use that API",
              "client2/scene/zelNode.cpp:4: includes <QtGui/qwindow.h>: only platform/qt, "
              "control, host, tools/probe and their tests may use Qt"]),
            ("a Qt header in a platform layer other than Qt's",
             {"platform/com/zelUnknown.cpp": '#include "platform/com/zelUnknown.h"\n'
                                             "#include <QWidget>\n",
              "platform/posix/zelThreadImpl_posix.cpp": "#include <QThread>\n"},
             {},
             ["platform/com/zelUnknown.cpp:2: includes <QWidget>: only platform/qt, control, "
              "host, tools/probe and their tests may use Qt",
              "platform/posix/zelThreadImpl_posix.cpp:1: includes <QThread>: only platform/qt, "
              "control, host, tools/probe and their tests may use Qt"]),
            ("a window-system header other than Qt's in the control",
             {"control/zelControl.cpp": "#include <QWidget>\n#include <X11/Xlib.h>\n"},
             {},
             ["control/zelControl.cpp:2: includes <X11/Xlib.h>: only platform/ may use that API"]),
            ("the registry included by a control that does not link it",
             {},
             {"kemroctl": ("SHARED_LIBRARY", ["control/zelControl.cpp",
                                              "$<TARGET_OBJECTS:kemro_platform_qt>"],
                           ["kemro_runtime", "Qt6::Widgets"], [])},
             ["control/zelControl.cpp:1: includes platform/com/zelUnknown.h of kemro_com, which "
              "kemroctl does not link",
              "control/zelControl.cpp:2: includes platform/registry/zelRegistry.h of "
              "kemro_registry, which kemroctl does not link"]),
            ("the registry included from the engine below it",
             {"client2/scene/zelNode.cpp": '#include "platform/registry/zelRegistry.h"\n'},
             {"kemro_scene": ("STATIC_LIBRARY", ["client2/scene/zelNode.cpp"],
                              ["kemro_registry"], ["kemro_registry"])},
             ["client2/scene/zelNode.cpp:1: includes platform/registry/zelRegistry.h: up from "
              "the scene layer to registry",
              "kemro_scene: links kemro_registry: up from the scene layer to registry"]),
            ("a registry that reaches up to the COM layer",
             {"platform/registry/zelRegistry.cpp": '#include "platform/com/zelUnknown.h"\n'},
             {"kemro_registry": ("STATIC_LIBRARY", ["platform/registry/zelRegistry.cpp"],
                                 ["kemro_runtime", "kemro_com"], ["kemro_runtime", "kemro_com"])},
             ["platform/registry/zelRegistry.cpp:1: includes platform/com/zelUnknown.h: up from "
              "the registry layer to com",
              "kemro_registry: links kemro_com: up from the registry layer to com",
              "kemro_registry: links in a cycle: kemro_com -> kemro_registry -> kemro_com"]),
            ("the Qt layer included by a control it is not folded into",
             {},
             {"kemroctl": ("SHARED_LIBRARY", ["control/zelControl.cpp"],
                           ["kemro_com", "kemro_registry", "Qt6::Widgets"], [])},
             ["control/zelControl.cpp:3: includes platform/qt/zelWidgetImpl_qt.h: a platform "
              "layer is reached only through the engine's interfaces or from the library it is "
              "folded into"]),
            ("a 2-D rasteriser header outside platform/",
             {"client2/scene/zelNode.cpp": "#include <agg_path_storage.h>\n"
                                           "#include <agg2/agg_basics.h>\n"},
             {},
             ["client2/scene/zelNode.cpp:1: includes <agg_path_storage.h>: only "
              "platform/ may use that API",
              "client2/scene/zelNode.cpp:2: includes <agg2/agg_basics.h>: only "
              "platform/ may use that API"]),
            ("a library that includes a test's helper",
             {"client2/scene/zelNode.cpp": '#include "tests/scene/Support.h"\n'},
             {},
             ["client2/scene/zelNode.cpp:1: includes tests/scene/Support.h of the program "
              "test_scene"]),
            ("libraries that link each other",
             {},
             {"kemro_runtime": ("STATIC_LIBRARY", ["runtime/zelThread.cpp",
                                                   "$<TARGET_OBJECTS:kemro_platform_posix>"],
                                ["kemro_scene"], ["kemro_scene"])},
             ["kemro_runtime: links kemro_scene: up from the runtime layer to scene",
              "kemro_scene: links in a cycle: kemro_runtime -> kemro_scene -> kemro_runtime"]),
            ("a platform layer folded into no library",
             {},
             {"kemro_runtime": ("STATIC_LIBRARY", ["runtime/zelThread.cpp"], [], [])},
             ["platform/posix/zelThreadImpl_posix.cpp: kemro_platform_posix is folded into no "
              "library (`$<TARGET_OBJECTS:kemro_platform_posix>`)",
              "platform/posix/zelThreadImpl_posix.h: kemro_platform_posix is folded into no "
              "library (`$<TARGET_OBJECTS:kemro_platform_posix>`)"]),
            ("two libraries built from one folder",
             {"client2/scene/zelRoute.cpp": '#include "client2/scene/zelNode.h"\n'},
             {"kemro_routes": ("STATIC_LIBRARY", ["client2/scene/zelRoute.cpp"],
                               ["kemro_scene"], ["kemro_scene"])},
             ["client2/scene: one library per folder, but sources of kemro_routes and "
              "kemro_scene"]),
            ("a platform library of its own without a place in the layer order",
             {"platform/extra/zelExtra.cpp": '#include "runtime/zelTypes.h"\n'},
             {"kemro_extra": ("STATIC_LIBRARY", ["platform/extra/zelExtra.cpp"],
                              ["kemro_runtime"], ["kemro_runtime"])},
             ["platform/extra/zelExtra.cpp: kemro_extra is folded into no library "
              "(`$<TARGET_OBJECTS:kemro_extra>`)"]),
            ("a library folder outside the layer order",
             {"extras/zelExtra.cpp": '#include "runtime/zelTypes.h"\n'},
             {"kemro_extras": ("STATIC_LIBRARY", ["extras/zelExtra.cpp"],
                               ["kemro_runtime"], ["kemro_runtime"])},
             ["extras/zelExtra.cpp: extras (kemro_extras) has no place in the layer order of "
              "scripts/check_layers.py"]),
        ]
        for name, files, graph, expected in cases:
            with self.subTest(name):
                self.assertEqual(sorted(self.check(*planted(files, graph))), sorted(expected))


if __name__ == "__main__":
    unittest.main()
