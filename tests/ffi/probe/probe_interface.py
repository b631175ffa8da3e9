# The interface of libvuqra_probe, a test library built from the same binding runtime and
# generator as libvuqra_ffi and using its types. Its methods echo their arguments through the real
# lifting, conversions and lowering, so the tests reach every argument decoder, the error
# mapping and the failure frame through real entry points without exporting anything test-only
# from the product library.

namespace(
    "vuqra_probe",
    contract_version=30,
    types_from="ffi/interface/vuqra_ffi.py",
    doc="Test probe for the binding frame (not shipped).",
)

object("Probe", cpp_header="tests/ffi/probe/probe.h", doc="Echoes arguments back.")

constructor("Probe", "create", doc="A new probe.")

method("Probe", "live_probes", returns="u64", doc="How many probe objects exist now.")

method("Probe", "echo_text", arg("text", "string"), returns="string", doc="The text unchanged.")

method("Probe", "echo_flag", arg("flag", "bool"), returns="bool", doc="The flag negated.")

method(
    "Probe",
    "echo_values",
    arg("query", "string"),
    arg("positional", "sequence<FfiPropValue>", default=[]),
    arg("named", "optional<map<string, FfiPropValue>>", default=None),
    returns="FfiQueryResult",
    throws="FfiVuqError",
    doc="Builds the query parameters and returns them as a result: columns are the query text "
    "then the named keys in order; one row of the positional values; a second of the named "
    "values; affected is 1 when named was given.",
)

method(
    "Probe",
    "echo_options",
    arg("options", "FfiLsmOptions"),
    returns="FfiLsmOptions",
    doc="The on-disk options as the constructor would use them, every field present.",
)

method(
    "Probe",
    "fail",
    arg("tag", "u32"),
    arg("first", "string"),
    arg("second", "string"),
    throws="FfiVuqError",
    doc="Reports the error of that tag (core errors through the error mapping), its text "
    "fields filled from first and second in order.",
)

method(
    "Probe",
    "panic",
    arg("message", "string"),
    doc="Fails unexpectedly with the message (with no message when it is empty).",
)

method(
    "Probe",
    "closed_engine_read",
    throws="FfiVuqError",
    doc="Builds an in-memory engine, writes and reads one key through the engine's method "
    "skeleton, closes it, and reports what a read then gives (DatabaseClosed).",
)
