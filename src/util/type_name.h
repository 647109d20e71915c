// The readable name of a class type from its mangled name (std::type_info::name).
#pragma once

namespace tvmsg {

// The C++ name of the class type whose Itanium-ABI mangled name is `mangled`, as the C++
// runtime's demangler writes it ("St9bad_alloc" gives "std::bad_alloc"), in storage from
// malloc that the caller frees. Only names of plain and nested classes are read (namespaces,
// the anonymous namespace, ABI tags); for any other name (templates, built-in and pointer
// types, substitutions, anything malformed) or when malloc fails the result is null.
char* DemangleClassName(const char* mangled);

}  // namespace tvmsg
