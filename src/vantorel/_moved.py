"""Old module names of modules that have moved: the module at the old name
becomes the moved module itself (one module object under two names, so a
setting made through either holds for both), with a DeprecationWarning
naming the new place."""

import sys
import types
import warnings


def alias(old_name: str, module: types.ModuleType, *, warn: bool = True) -> None:
    """Binds `module` under `old_name` (the `__name__` of the module being
    imported there); warns unless `warn` is False (a module reached only
    through a package that has warned already)."""
    if warn:
        warnings.warn(f"{old_name} is now {module.__name__}", DeprecationWarning, stacklevel=3)
    sys.modules[old_name] = module
