"""scripts/check-layers over a small tree: the layers' order with the one
crossing passes, and each kind of breach fails with its own line."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402

SCRIPT = os.path.join(harness.SOURCE, "scripts", "check-layers")

# One file a layer, each including what it may: the tree passes.
TREE = {
    "src/main.cc": '#include "modes/modes.h"\n',
    "src/platform/file_system.h": "",
    "src/platform/posix/file_system.cc": '#include "platform/posix/terminal_state.h"\n',
    "src/support/files.h": '#include "platform/file_system.h"\n',
    "src/console/console_objects.h": '#include "support/files.h"\n',
    "src/engine/install_engine.h": '#include "console/console_objects.h"\n#include "engine/release_version.h"\n',
    "src/modes/modes.h": '#include "engine/install_engine.h"\n',
    "src/modes/dispatch.cc": '#include "modes/modes.h"\n#include "screens/main_menu.h"\n',
    "src/screens/main_menu.h": '#include "engine/install_engine.h"\n',
    "tools/zrvpack/create.cc": '#include "support/files.h"\n',
}

ENGINE = "archive, console, engine, platform, support"
MODES = "archive, console, engine, modes, platform, support"
SCREENS = "archive, console, engine, platform, screens, support"


class CheckLayers(harness.ScratchTestCase):
    def check(self, extra):
        """Runs the script over TREE with `extra` added or replacing, in a
        fresh folder; returns its exit code and its lines."""
        root = tempfile.mkdtemp(dir=self.dir)
        for rel, text in dict(TREE, **extra).items():
            self.write_file(os.path.join(root, rel), text)
        done = subprocess.run([sys.executable, SCRIPT, root], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(done.stderr, "")
        return done.returncode, done.stdout.splitlines()

    def test_the_layers_order_passes(self):
        self.assertEqual(self.check({}), (0, []))

    def test_each_breach_is_one_line(self):
        for rel, text, line in [
            ("src/engine/run.cc", '#include "modes/modes.h"\n',
             "src/engine/run.cc:1: includes modes/modes.h (may use %s)" % ENGINE),
            ("src/engine/run.cc", '\n#include "screens/main_menu.h"\n',
             "src/engine/run.cc:2: includes screens/main_menu.h (may use %s)" % ENGINE),
            ("src/screens/main_menu.cc", '#include "modes/modes.h"\n',
             "src/screens/main_menu.cc:1: includes modes/modes.h (may use %s)" % SCREENS),
            # The dispatch's crossing is its own: no other mode takes it.
            ("src/modes/auto_install.cc", '#include "screens/main_menu.h"\n',
             "src/modes/auto_install.cc:1: includes screens/main_menu.h (may use %s)" % MODES),
            ("src/modes/dispatch.cc", '#include "screens/run_install.h"\n',
             "src/modes/dispatch.cc:1: includes screens/run_install.h (may use %s)" % MODES),
            ("src/console/console_size.cc", '#include "engine/install_engine.h"\n',
             "src/console/console_size.cc:1: includes engine/install_engine.h "
             "(may use archive, console, platform, support)"),
            ("src/main.cc", '#include "screens/main_menu.h"\n',
             "src/main.cc:1: includes screens/main_menu.h (may use %s)" % MODES),
            ("tools/zrvpack/create.cc", '#include "engine/install_engine.h"\n',
             "tools/zrvpack/create.cc:1: includes engine/install_engine.h (may use archive, platform, support)"),
            ("src/install/upgrade_mode.cc", "",
             "src/install/upgrade_mode.cc: lies in no layer (scripts/check-layers lists them)"),
            ("src/modes/extract_mode.cc", '#include "platform/win32/handles.h"\n',
             "src/modes/extract_mode.cc:1: includes platform/win32/handles.h from outside src/platform/win32/"),
            ("src/screens/banner_image.cc", "#ifdef _WIN32\n#endif\n",
             "src/screens/banner_image.cc:1: tests _WIN32 above src/platform/"),
        ]:
            with self.subTest(rel=rel, text=text):
                self.assertEqual(self.check({rel: text}), (1, [line]))


if __name__ == "__main__":
    harness.main()
