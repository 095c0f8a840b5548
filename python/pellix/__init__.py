"""pellix: drives a Windows chat client through its user interface."""

import os as _os
import sys as _sys

__version__ = "0.1.0"

if _sys.platform == "win32":
    # Modules in sub-folders load the shared core library from this folder.
    _os.add_dll_directory(_os.path.dirname(_os.path.abspath(__file__)))
