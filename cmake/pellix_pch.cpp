// The anchor of the binding modules' shared precompiled header (cmake/pellix_pch.h).
