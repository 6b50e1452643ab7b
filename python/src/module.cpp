// kerv._kerv: the compiled half of the Python module. It takes buffers from
// Python, lets go of the GIL while the library works, and hands back the
// library's name of the status (kerv_status_name) with the bytes. What a
// Python user sees (the errors, the tail warning, the header tuple) is made
// from those names in kerv/__init__.py, so that this file holds no policy of
// its own and uses the C interface as it stands. `python -m kerv` is the
// `kerv` command itself (programs/cli), run in this process.
#include <kerv/kerv.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "buffers.h"
#include "cli/command.h"
#include "console/console.h"
#include "decompressor.h"

namespace py = pybind11;

namespace {

using kerv_python::byte_view;
using kerv_python::new_bytes;

// ("ok", result) or (the status's name, None).
using status_and_bytes = std::pair<const char*, py::object>;

status_and_bytes failed(kerv_status status) {
    return {kerv_status_name(status), py::none()};
}

status_and_bytes pack(py::handle data, unsigned threads) {
    const byte_view in(data);
    const std::size_t bound = kerv_pack_bound(in.size());
    if (bound == 0) {  // the bound's contract: n cannot be packed at all
        return failed(KERV_INPUT_TOO_LARGE);
    }
    new_bytes out(bound);
    std::size_t written = 0;
    const kerv_pack_options options{threads, nullptr};  // helpers joined before it returns
    kerv_status status = KERV_OK;
    {
        const py::gil_scoped_release unlocked;
        status = kerv_pack(in.data(), in.size(), out.data(), bound, &written, &options);
    }
    if (status != KERV_OK) {
        return failed(status);
    }
    return {kerv_status_name(KERV_OK), out.take(written)};
}

status_and_bytes unpack(py::handle data) {
    const byte_view in(data);
    kerv_header header{};
    kerv_status status = kerv_read_header(in.data(), in.size(), &header);
    if (status != KERV_OK) {
        return failed(status);
    }
    new_bytes out(header.orig_size);
    std::size_t written = 0;
    {
        const py::gil_scoped_release unlocked;
        status = kerv_unpack(in.data(), in.size(), out.data(), header.orig_size, &written);
    }
    if (status != KERV_OK) {
        return failed(status);
    }
    return {kerv_status_name(KERV_OK), out.take(written)};
}

status_and_bytes read_header(py::handle data) {
    const byte_view in(data);
    kerv_header header{};
    const kerv_status status = kerv_read_header(in.data(), in.size(), &header);
    if (status != KERV_OK) {
        return failed(status);
    }
    return {kerv_status_name(KERV_OK), py::make_tuple(header.orig_units, header.packed_units,
                                                      header.orig_size, header.packed_size)};
}

#if !defined(_WIN32)
// Every signal's action as it was, put back when the command is over: the
// command takes the signals that end a run, so that they remove its
// temporary files, and the interpreter that called it gets its own
// handlers (KeyboardInterrupt) back.
class signal_actions_kept {
  public:
    signal_actions_kept() {
        for (int s = 1; s < NSIG; ++s) {
            kept_[s].saved = sigaction(s, nullptr, &kept_[s].action) == 0;
        }
    }
    signal_actions_kept(const signal_actions_kept&) = delete;
    signal_actions_kept& operator=(const signal_actions_kept&) = delete;
    ~signal_actions_kept() {
        for (int s = 1; s < NSIG; ++s) {
            if (kept_[s].saved) {
                sigaction(s, &kept_[s].action, nullptr);
            }
        }
    }

  private:
    struct kept {
        struct sigaction action {};
        bool saved = false;
    };
    kept kept_[NSIG];
};
#else
struct signal_actions_kept {};
#endif

// The `kerv` command with these arguments (bytes, as the system passed
// them), on this process's standard streams; returns its exit status.
int run_command(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    const py::gil_scoped_release unlocked;
    const signal_actions_kept kept;
    kerv::console::set_up_process();
    return kerv::cli::run_program(views);
}

}  // namespace

PYBIND11_MODULE(_kerv, m) {
    m.doc() = "The compiled half of kerv: a buffer in, (status name, result or None) out.";

    m.def("pack", &pack, py::arg("data"), py::arg("threads"),
          "The packed file of a contiguous buffer, on up to `threads` threads in all.");
    m.def("unpack", &unpack, py::arg("data"), "The data a packed file restores.");
    m.def("read_header", &read_header, py::arg("data"),
          "The tuple (orig_units, packed_units, orig_size, packed_size) of a header.");
    m.def(
        "pack_bound", [](std::size_t n) { return kerv_pack_bound(n); }, py::arg("n"),
        "The largest packed file for n bytes; 0 where n cannot be packed.");
    m.def(
        "usable_cpus", [] { return kerv_usable_cpus(); },
        "The CPUs this process may run on at once: affinity mask and cgroup CPU quota.");
    kerv_python::add_decompressor(m);
    m.def("run_command", &run_command, py::arg("args"),
          "Runs the kerv command on the arguments after its name; returns its exit status.");
    m.attr("VERSION") = kerv_version_string();
    m.attr("MAX_INPUT_SIZE") = KERV_MAX_INPUT_SIZE;
}
