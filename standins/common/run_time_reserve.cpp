// Every stand-in holds a copy of the C++ run time, which sets 19 KiB aside when the DLL is loaded
// for the exceptions that are thrown while memory is short, and never frees it: so it is freed
// here, as the DLL is unloaded, or each unloading would lose it.

namespace __gnu_cxx {
void __freeres();  // The run time's own.
}  // namespace __gnu_cxx

namespace {

[[gnu::destructor]] void FreeRunTimeReserve() { __gnu_cxx::__freeres(); }

}  // namespace
