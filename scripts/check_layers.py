#!/usr/bin/env python3
"""Checks the includes of every target against the declared link graph and the layer order.

    scripts/check_layers.py BUILD_DIR
    scripts/check_layers.py --compile-commands FILE --graph FILE

Reads BUILD_DIR/compile_commands.json (which files are compiled, with which include paths) and
BUILD_DIR/kemro_link_graph.json (written by cmake/KemroLinkGraph.cmake: each target's files and
declared links). Every file of the project belongs to one target: the target that lists it, or
else the target whose compiled sources sit in its folder (one library per folder). The check
fails, one line per fault, when

  - a file includes a project header whose target is not among its own target's declared
    dependencies (transitively, through what each dependency exposes), or belongs to no library;
  - a library includes a header of a higher layer, or a library links one of a higher layer;
  - the libraries' declared links form a cycle;
  - a file includes a header of a platform layer that is neither in its own folder nor folded
    into its own library, or a file outside platform/ includes a window-system or graphics API
    header (the engine reaches those layers only through its interfaces);
  - a file outside the player control, the player program, the probe, the Qt platform layer
    and their tests includes a Qt header (the engine and the lower platform layers never
    depend on Qt);
  - a library folder has no place in the layer order below, or holds sources of two libraries.

An object library folded into a library (`$<TARGET_OBJECTS:...>`, the platform layers) takes the
dependencies and the layer of the library it is part of, since it implements that library's
interfaces. A platform folder with a place of its own in the layer order is a library of its
own instead (the registry store and the COM layer), linked and included like any other. Files of programs (tests, tools, fuzz targets, benchmarks) have no layer; they are
checked for declared dependencies only. Only the standard library is used, so CI runs it as is.
"""

import argparse
import json
import os
import re
import shlex
import sys
from collections import defaultdict

# The layer order, lowest first, by folder. A path takes the layer of its longest matching
# prefix: a folder's subfolders share its layer unless listed themselves. A platform folder
# listed here is a library of its own; the others are layers folded into an engine library.
LAYERS = [
    ("runtime", ["runtime"]),
    ("config, common", ["config", "common"]),
    # The engines' small shared types and interfaces (colours, images, the widget and its host,
    # the host's user interface, the graphics and audio engine interfaces): every layer above
    # talks to the engines through them, so they sit below the scene.
    ("engine interfaces", ["client2/engine"]),
    ("scene", ["client2/scene"]),
    # Scripts of Script nodes run on the scene and check node data types against the BIFS node
    # code lists.
    ("decoders", ["client2/decoders", "client2/od", "m4ff", "protocols", "client2/script"]),
    # The media server (channels, RTSP and RTP sides, SAP, the program guide's HTTP server): a peer
    # of the client that reaches none of it; the two share the protocols' libraries.
    ("server", ["server"]),
    # The delivery client: its interface and records, its sessions, RTSP client, RTP reception and
    # file delivery, on the protocols' connection and socket handlers.
    ("delivery", ["client2/delivery"]),
    # The client's sessions and media pipeline: they make their delivery sessions through the
    # delivery interface and read its records.
    ("systems", ["client2/systems"]),
    # The terminal's glue above both: the terminal context, the program guide, and the delivery
    # sessions registered with the in-process server that plays local files to them.
    ("terminal", ["server/terminal"]),
    ("presentation", ["client2/PRESENTATION"]),
    ("gre/are", ["client2/gre", "client2/are"]),
    # The registry store and the mini COM layer on it: the foundations of the player control
    # and the player program, libraries of their own (as a third-party library would be) that
    # the engine below never reaches.
    ("registry", ["platform/registry"]),
    ("com", ["platform/com"]),
    ("control", ["control"]),
    ("host", ["host"]),
    # Test support libraries (doubles shared by several test programs) may use every layer; the
    # engine never reaches up to them.
    ("test support", ["tests"]),
]

# System headers only the platform layers may include: window systems, graphics APIs, the font
# system and the 2-D rasteriser.
PLATFORM_SYSTEM_HEADER = re.compile(
    r"^(EGL/|GL/|GLES\d*/|GLX/|X11/|xcb/|wayland-|SDL|windows\.h$|d3d|ddraw\.h$"
    r"|dsound\.h$|vulkan/|ft2build\.h$|freetype/|fontconfig/|agg2/|agg_\w+\.h$)",
    re.IGNORECASE,
)

# Qt's headers (<QWidget>, <QtCore/qglobal.h>) and the only folders that may include them: the
# Qt platform layer, the player control and program above the engine, the probe, and their tests.
QT_HEADER = re.compile(r"^(Q[A-Z]\w*$|Qt\w*/)")
# The control's engine assembly and its player policy are Qt-free: kemrotool links them.
QT_FREE_FOLDERS = ("control/engine", "control/session", "tests/control/session")
QT_FOLDERS = ("platform/qt", "control", "host", "tools/probe",
              "tests/platform/qt", "tests/control", "tests/host", "tests/tools/probe")

HEADER_EXTENSIONS = (".h", ".hh", ".hpp", ".inc", ".def")
SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".cxx")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def under(path, prefix):
    return path == prefix or path.startswith(prefix + "/")


def layer_of_path(rel):
    """(index, name) of the layer of a project-relative path, or None."""
    best = None
    for index, (name, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if under(rel, prefix) and (best is None or len(prefix) > best[0]):
                best = (len(prefix), index, name)
    return None if best is None else (best[1], best[2])


def parse_include_dirs(entry):
    """Include directories of one compile command: (quote-only dirs, dirs for both forms)."""
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    quote, both = [], []
    i = 0
    while i < len(args):
        arg = args[i]
        for flag, bucket in (("-iquote", quote), ("-isystem", both), ("-I", both)):
            if arg == flag and i + 1 < len(args):
                bucket.append(args[i + 1])
                i += 1
                break
            if arg.startswith(flag) and len(arg) > len(flag):
                bucket.append(arg[len(flag):])
                break
        i += 1
    directory = entry.get("directory", ".")
    absolute = lambda dirs: [os.path.normpath(os.path.join(directory, d)) for d in dirs]
    return absolute(quote), absolute(both)


class Project:
    def __init__(self, compile_commands, graph):
        self.root = os.path.normpath(graph["source_dir"])
        self.targets = graph["targets"]
        self.faults = []
        self.owner_of_file = {}  # project-relative path -> target listing it
        self.hosts = {}  # object library -> library it is folded into
        self.folder_owners = defaultdict(set)  # folder -> targets compiling sources there
        self.include_dirs = defaultdict(lambda: ([], []))  # target -> include dirs
        self.compiled = set()  # project-relative sources in compile_commands.json
        self._read_graph()
        self._read_compile_commands(compile_commands)

    def rel(self, path):
        path = os.path.normpath(path)
        if path == self.root or not path.startswith(self.root + os.sep):
            return None
        return os.path.relpath(path, self.root).replace(os.sep, "/")

    def fault(self, where, text):
        self.faults.append(f"{where}: {text}")

    def is_library(self, target):
        return target in self.targets and self.targets[target]["type"].endswith("_LIBRARY")

    def _read_graph(self):
        for name, target in self.targets.items():
            for source in target["sources"]:
                folded = re.fullmatch(r"\$<TARGET_OBJECTS:([^>]+)>", source)
                if folded:
                    # A layer folded into a library belongs to that library, even where a test
                    # program builds the same objects into itself as well.
                    known = self.hosts.get(folded.group(1))
                    if known is None or not self.is_library(known):
                        self.hosts[folded.group(1)] = name
                    continue
                rel = self.rel(source)
                if rel is None:
                    continue
                if rel in self.owner_of_file and self.owner_of_file[rel] != name:
                    self.fault(rel, f"listed by both {self.owner_of_file[rel]} and {name}")
                self.owner_of_file[rel] = name
                if rel.endswith(SOURCE_EXTENSIONS):
                    self.folder_owners[os.path.dirname(rel)].add(name)

    def _read_compile_commands(self, compile_commands):
        for entry in compile_commands:
            rel = self.rel(os.path.join(entry.get("directory", "."), entry["file"]))
            target = self.owner_of_file.get(rel) if rel is not None else None
            if target is None:
                continue
            self.compiled.add(rel)
            quote, both = parse_include_dirs(entry)
            known_quote, known_both = self.include_dirs[target]
            known_quote.extend(d for d in quote if d not in known_quote)
            known_both.extend(d for d in both if d not in known_both)

    def owner(self, rel):
        """The target a project file belongs to, or None."""
        if rel in self.owner_of_file:
            return self.owner_of_file[rel]
        owners = self.folder_owners.get(os.path.dirname(rel), set())
        if len(owners) == 1:
            return next(iter(owners))
        return None

    @staticmethod
    def is_folded_platform_layer(rel):
        """A platform folder without a place of its own in the layer order is a layer folded
        into the engine library it serves, behind that library's interfaces. One with a place
        (the registry store, the COM layer) is a library of its own, used as a third-party
        library would be by those that link it."""
        return under(rel, "platform") and layer_of_path(rel) is None

    def host(self, target):
        return self.hosts.get(target, target)

    def exposed(self, target):
        """What a target hands on to those that link it."""
        entries = self.targets[target]["interface_links"]
        return [e for e in entries if e in self.targets]

    def declared(self, target):
        kind = self.targets[target]["type"]
        entries = self.targets[target]["interface_links" if kind == "INTERFACE_LIBRARY" else "links"]
        return [e for e in entries if e in self.targets]

    def closure(self, target):
        """The target, the libraries it declares, and all they expose, transitively."""
        seen = {target}
        todo = list(self.declared(target))
        while todo:
            dep = todo.pop()
            if dep in seen:
                continue
            seen.add(dep)
            todo.extend(self.exposed(dep))
        return seen

    def allowed(self, target):
        allowed = self.closure(target)
        host = self.host(target)
        if host != target:
            allowed |= self.closure(host)
        return allowed

    def target_layer(self, target):
        """Layer of a library: that of its own files (platform files take their host's)."""
        host = self.host(target)
        layers = set()
        for rel, owner in self.owner_of_file.items():
            if owner == host and not self.is_folded_platform_layer(rel):
                layer = layer_of_path(rel)
                layers.add(layer)
        if len(layers) == 1:
            return next(iter(layers))
        return None

    def file_layer(self, rel, target):
        if self.is_folded_platform_layer(rel):
            return self.target_layer(target) if self.is_library(target) else None
        return layer_of_path(rel)

    def resolve(self, including, form, name, target):
        quote, both = self.include_dirs.get(target, ([], []))
        if not both:
            both = [self.root]
        candidates = []
        if form == '"':
            candidates.append(os.path.dirname(os.path.join(self.root, including)))
            candidates.extend(quote)
        candidates.extend(both)
        for d in candidates:
            path = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(path):
                return self.rel(path), True
        return None, False

    def files_to_check(self):
        """Every compiled source, and every header in a folder or list of a target."""
        files = set(self.compiled)
        for rel in self.owner_of_file:
            if rel.endswith(HEADER_EXTENSIONS):
                files.add(rel)
        for folder in self.folder_owners:
            absolute = os.path.join(self.root, folder)
            for entry in sorted(os.listdir(absolute)):
                if entry.endswith(HEADER_EXTENSIONS) and os.path.isfile(os.path.join(absolute, entry)):
                    files.add(f"{folder}/{entry}")
        return sorted(files)

    def check_file(self, rel):
        target = self.owner(rel)
        if target is None:
            return
        library = self.is_library(target)
        if self.is_folded_platform_layer(rel) and target not in self.hosts:
            self.fault(rel, f"{target} is folded into no library (`$<TARGET_OBJECTS:{target}>`)")
            return
        if library and self.file_layer(rel, target) is None:
            self.fault(rel, f"{os.path.dirname(rel)} ({target}) has no place in the layer order "
                            "of scripts/check_layers.py")
            return
        allowed = self.allowed(target)
        with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as text:
            lines = text.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE_LINE.match(line)
            if not match:
                continue
            form, name = match.groups()
            where = f"{rel}:{number}"
            included, found = self.resolve(rel, form, name, target)
            if not found or included is None:
                if QT_HEADER.match(name):
                    if not any(under(rel, folder) for folder in QT_FOLDERS) or any(
                            under(rel, folder) for folder in QT_FREE_FOLDERS):
                        self.fault(where, f"includes <{name}>: only platform/qt, control, host, "
                                          "tools/probe and their tests may use Qt")
                elif not under(rel, "platform") and PLATFORM_SYSTEM_HEADER.match(name):
                    self.fault(where, f"includes <{name}>: only platform/ may use that API")
                continue
            self.check_include(where, rel, target, included, allowed)

    def check_include(self, where, rel, target, included, allowed):
        if self.is_folded_platform_layer(included):
            own = "/".join(included.split("/")[:2])
            layer = self.owner(included)
            folded_into_mine = (layer is not None and layer in self.hosts
                                and self.is_library(target)
                                and self.hosts[layer] == self.host(target))
            if not under(rel, own) and not folded_into_mine:
                self.fault(where, f"includes {included}: a platform layer is reached only "
                                  "through the engine's interfaces or from the library it is "
                                  "folded into")
                return
        owner = self.owner(included)
        if owner is None and len(self.folder_owners.get(os.path.dirname(included), ())) > 1:
            return  # the folder's own fault says which libraries share it
        if owner is None:
            self.fault(where, f"includes {included}, which belongs to no library")
            return
        if owner == target or self.host(owner) == self.host(target):
            return
        if not self.is_library(owner):
            # Helpers of one program (a test fixture) are shared freely among programs.
            if self.is_library(target):
                self.fault(where, f"includes {included} of the program {owner}")
            return
        if owner not in allowed:
            self.fault(where, f"includes {included} of {owner}, which {target} does not link")
            return
        if not self.is_library(target):
            return
        mine, theirs = self.file_layer(rel, target), self.file_layer(included, owner)
        if mine is not None and theirs is not None and theirs[0] > mine[0]:
            self.fault(where, f"includes {included}: up from the {mine[1]} layer to {theirs[1]}")

    def check_graph(self):
        libraries = [t for t in self.targets if self.is_library(t)]
        for folder, owners in sorted(self.folder_owners.items()):
            shared = sorted(t for t in owners if self.is_library(t))
            if len(shared) > 1:
                self.fault(folder, "one library per folder, but sources of " + " and ".join(shared))
        for target in libraries:
            mine = self.target_layer(target)
            for dep in self.declared(target):
                theirs = self.target_layer(dep) if self.is_library(dep) else None
                if mine is not None and theirs is not None and theirs[0] > mine[0]:
                    self.fault(target, f"links {dep}: up from the {mine[1]} layer to {theirs[1]}")
        # Cycles among the libraries' declared links (depth-first, colouring).
        state = {}
        stack = []

        def visit(node):
            state[node] = 1
            stack.append(node)
            for dep in self.declared(node):
                if state.get(dep) == 1:
                    cycle = stack[stack.index(dep):] + [dep]
                    self.fault(node, "links in a cycle: " + " -> ".join(cycle))
                elif dep not in state:
                    visit(dep)
            stack.pop()
            state[node] = 2

        for target in sorted(libraries):
            if target not in state:
                visit(target)

    def check(self):
        for rel in self.files_to_check():
            self.check_file(rel)
        self.check_graph()
        return self.faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", nargs="?")
    parser.add_argument("--compile-commands")
    parser.add_argument("--graph")
    args = parser.parse_args(argv)
    commands_path = args.compile_commands or (args.build_dir and
                                               os.path.join(args.build_dir, "compile_commands.json"))
    graph_path = args.graph or (args.build_dir and
                                os.path.join(args.build_dir, "kemro_link_graph.json"))
    if not commands_path or not graph_path:
        parser.error("give a build directory, or --compile-commands and --graph")
    try:
        with open(commands_path, encoding="utf-8") as f:
            compile_commands = json.load(f)
        with open(graph_path, encoding="utf-8") as f:
            graph = json.load(f)
    except (OSError, ValueError) as error:
        print(f"check_layers: {error}", file=sys.stderr)
        return 2
    faults = Project(compile_commands, graph).check()
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} layering fault(s)", file=sys.stderr)
        return 1
    print("check_layers: every include follows the declared links and the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
