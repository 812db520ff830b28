// billtally._billtally: the bindings under the billtally package. Sources arrive as
// (is_memory, bytes): a path as the file system names it, or the document itself. Reading
// runs with the GIL released; results are turned into Python objects afterwards.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <unordered_map>

#include "documents.h"
#include "runtime/duplicates.h"
#include "outputs.h"

namespace py = pybind11;
using namespace billtally_py;

namespace {

py::object g_errorClass;  // billtally.Error, handed over by the package

std::string Bytes(const py::bytes& b) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(b.ptr(), &data, &size) != 0) throw py::error_already_set();
  return std::string(data, static_cast<size_t>(size));
}

// A source over the bytes object, which the caller keeps alive while it is read.
Source MakeSource(bool memory, const py::bytes& b) {
  Source s;
  s.memory = memory;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(b.ptr(), &data, &size) != 0) throw py::error_already_set();
  if (memory) {
    s.data = data;
    s.size = static_cast<size_t>(size);
  } else {
    s.path.assign(data, static_cast<size_t>(size));
  }
  return s;
}

TQSharedPtr<TQJson> PageParams(const std::optional<std::string>& pages) {
  if (!pages) return nullptr;
  auto params = TQJson::NewObject();
  params->SetString("IndexRange", CCA_String(*pages));
  return params;
}

// A text of the tree as Python text. Text that is not well-formed UTF-8 is taken as the JSON
// writer writes it (each bad sequence replaced), so that it equals what the command prints.
PyObject* Text(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
  if (o) return o;
  PyErr_Clear();
  std::string json = TQJsonFactory::BuildJsonString(TQJson::NewString(CCA_String(std::string(s)))).str();
  py::object value = py::module_::import("json").attr("loads")(py::bytes(json));
  return value.release().ptr();
}

// Member names come from a small fixed set: each is made once, interned (its hash kept), and
// handed out again. Used with the GIL held; names beyond the first few thousand are made anew.
PyObject* Key(const std::string& name) {
  static std::unordered_map<std::string, PyObject*>* cache = new std::unordered_map<std::string, PyObject*>();
  auto it = cache->find(name);
  if (it != cache->end()) {
    Py_INCREF(it->second);
    return it->second;
  }
  PyObject* k = Text(name);
  if (!k || cache->size() >= 4096) return k;
  PyUnicode_InternInPlace(&k);
  Py_INCREF(k);
  cache->emplace(name, k);
  return k;
}

// The tree as Python objects, the same as the json module makes of its text: objects as dicts
// (members in order), integers as int, other numbers as float (null when not finite).
PyObject* ToPython(const TQJson* j) {
  if (!j) Py_RETURN_NONE;
  switch (j->GetType()) {
    case TQJson::kBool:
      return PyBool_FromLong(j->AsBool());
    case TQJson::kInt:
      return PyLong_FromLongLong(j->AsInt64());
    case TQJson::kDouble: {
      double d = j->AsDouble();
      if (!std::isfinite(d)) Py_RETURN_NONE;
      return PyFloat_FromDouble(d);
    }
    case TQJson::kString:
      return Text(j->StringView());
    case TQJson::kObject: {
      PyObject* dict = PyDict_New();
      if (!dict) return nullptr;
      for (const auto& [key, value] : j->Members()) {
        PyObject* k = Key(key);
        PyObject* v = k ? ToPython(value.get()) : nullptr;
        if (!v || PyDict_SetItem(dict, k, v) != 0) {
          Py_XDECREF(k);
          Py_XDECREF(v);
          Py_DECREF(dict);
          return nullptr;
        }
        Py_DECREF(k);
        Py_DECREF(v);
      }
      return dict;
    }
    case TQJson::kArray: {
      const int n = j->GetArraySize();
      PyObject* list = PyList_New(n);
      if (!list) return nullptr;
      for (int i = 0; i < n; ++i) {
        PyObject* v = ToPython(j->GetArrayItem(i).get());
        if (!v) {
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SET_ITEM(list, i, v);
      }
      return list;
    }
    default:
      Py_RETURN_NONE;
  }
}

py::object Convert(const TQSharedPtr<TQJson>& j) {
  PyObject* o = ToPython(j.get());
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

py::tuple FailureTuple(const Failure& f) { return py::make_tuple(f.code, py::str(f.message)); }

// Runs fn with the GIL released; the host's failures come back as billtally.Error.
template <typename Fn>
auto Released(Fn fn) {
  py::gil_scoped_release release;
  return fn();
}

class PyReader {
 public:
  PyReader(int jobs, const std::optional<std::string>& pages) {
    py::gil_scoped_release release;
    reader_ = std::make_unique<BatchReader>(jobs, PageParams(pages));
  }
  ~PyReader() {
    py::gil_scoped_release release;
    reader_.reset();
  }
  int Jobs() const { return reader_->Jobs(); }
  size_t Pending() { return reader_->Pending(); }
  void Submit(bool memory, const py::bytes& data) {
    Source s = MakeSource(memory, data);
    s.Own();
    reader_->Submit(std::move(s));
  }
  // For the oldest pending document, (invoices, None, warning, duplicates) or (None, (code,
  // message), None, None); None when nothing is pending. duplicates lists the invoices met
  // before in this reader's documents, as (invoice, code, number, document, invoice there)
  // with documents numbered from 0 in submission order; None when there are none.
  py::object Next() {
    BatchReader::Result r;
    bool got;
    std::vector<TQDuplicateLog::Met> met;
    {
      py::gil_scoped_release release;
      got = reader_->Next(r);
      if (got && r.invoices) met = duplicates_.Record(taken_, r.invoices);
    }
    if (!got) return py::none();
    ++taken_;
    if (!r.invoices) return py::make_tuple(py::none(), FailureTuple(r.failure), py::none(), py::none());
    py::object invoices = Convert(r.invoices);
    {
      // The tree goes back to the thread that made it, to be freed there.
      py::gil_scoped_release release;
      reader_->Recycle(r);
    }
    py::object dups = py::none();
    if (!met.empty()) {
      py::list list;
      for (const auto& m : met)
        list.append(py::make_tuple(m.invoice, py::reinterpret_steal<py::object>(Text(m.code)),
                                   py::reinterpret_steal<py::object>(Text(m.number)), m.sameDocument, m.sameInvoice));
      dups = list;
    }
    py::object warning = r.warning.empty() ? py::none() : py::reinterpret_steal<py::object>(Text(r.warning));
    return py::make_tuple(invoices, py::none(), warning, dups);
  }

 private:
  std::unique_ptr<BatchReader> reader_;
  TQDuplicateLog duplicates_;
  size_t taken_ = 0;  // documents handed out
};

}  // namespace

PYBIND11_MODULE(_billtally, m) {
  m.doc() = "Bindings of billtally's host library; use the billtally package.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FailureError& e) {
      if (g_errorClass) {
        py::object err = g_errorClass(e.failure.code, py::str(e.failure.message));
        PyErr_SetObject(g_errorClass.ptr(), err.ptr());
      } else {
        PyErr_SetString(PyExc_RuntimeError, e.failure.message.c_str());
      }
    }
  });

  m.def("_set_error_class", [](py::object cls) { g_errorClass = cls; });
  // The class is released with the module's other state at exit, not by a destructor that
  // would run after the interpreter is gone.
  auto atexit = py::module_::import("atexit");
  atexit.attr("register")(py::cpp_function([] { g_errorClass = py::object(); }));

  m.def(
      "configure",
      [](const std::string& plugins, int logLevel, const py::bytes& logFile) {
        return Host::Configure(HostOptions{plugins, logLevel, Bytes(logFile)});
      },
      py::arg("plugins"), py::arg("log_level"), py::arg("log_file"));
  m.def("started", &Host::Started);
  m.def("default_plugin_folder", [] { return TQHost::DefaultPluginFolder(); });
  m.def("start", [] { Released([] { return &Host::Get(); }); });

  m.def("extract", [](bool memory, const py::bytes& data, const std::optional<std::string>& pages) {
    Source s = MakeSource(memory, data);
    auto params = PageParams(pages);
    Failure failure;
    std::string warning;
    TQSharedPtr<TQJson> invoices = Released([&] { return Host::Get().ReadInvoices(s, params, failure, &warning); });
    if (!invoices) throw FailureError{failure};
    return py::make_tuple(Convert(invoices),
                          warning.empty() ? py::none() : py::reinterpret_steal<py::object>(Text(warning)));
  });
  m.def("check", [](bool memory, const py::bytes& data) {
    Source s = MakeSource(memory, data);
    return Convert(Released([&] { return CheckDocument(s); }));
  });
  m.def("info", [](bool memory, const py::bytes& data) {
    Source s = MakeSource(memory, data);
    return Convert(Released([&] { return InfoRecord(s); }));
  });
  m.def("meta", [](bool memory, const py::bytes& data) {
    Source s = MakeSource(memory, data);
    return Convert(Released([&] { return MetaRecord(s); }));
  });
  m.def("xml", [](bool memory, const py::bytes& data) {
    Source s = MakeSource(memory, data);
    std::string xml = Released([&] { return InvoiceXml(s); });
    return py::reinterpret_steal<py::object>(Text(xml));
  });

  m.def("excel", [](const std::vector<std::pair<bool, py::bytes>>& sources, const py::bytes& out,
                    const py::bytes& templateSpec, int jobs) {
    std::vector<Source> list;
    list.reserve(sources.size());
    for (const auto& [memory, data] : sources) list.push_back(MakeSource(memory, data));
    std::string target = Bytes(out), spec = Bytes(templateSpec);
    ExcelResult r = Released([&] { return WriteExcel(std::move(list), target, spec, jobs); });
    py::list failures, notes, duplicates;
    for (const auto& f : r.failures) failures.append(py::make_tuple(f.index, FailureTuple(f.failure)));
    for (const auto& n : r.notes) notes.append(py::reinterpret_steal<py::object>(Text(n)));
    for (const auto& [index, m] : r.duplicates)
      duplicates.append(py::make_tuple(index, m.invoice, py::reinterpret_steal<py::object>(Text(m.code)),
                                       py::reinterpret_steal<py::object>(Text(m.number)), m.sameDocument,
                                       m.sameInvoice));
    return py::make_tuple(failures, notes, duplicates);
  });
  m.def("merge", [](const std::vector<py::bytes>& paths, const py::bytes& out, bool twoUp, bool firstPageOnly) {
    std::vector<std::string> files;
    for (const auto& p : paths) files.push_back(Bytes(p));
    std::string target = Bytes(out);
    MergeResult r = Released([&] { return WriteMerge(files, target, twoUp, firstPageOnly); });
    py::list skipped, reports, notes;
    for (const auto& f : r.skipped) skipped.append(py::make_tuple(f.index, FailureTuple(f.failure)));
    for (const auto& s : r.reports) reports.append(py::reinterpret_steal<py::object>(Text(s)));
    for (const auto& s : r.notes) notes.append(py::reinterpret_steal<py::object>(Text(s)));
    return py::make_tuple(skipped, reports, notes);
  });

  py::class_<PyReader>(m, "Reader")
      .def(py::init<int, const std::optional<std::string>&>(), py::arg("jobs"), py::arg("pages"))
      .def_property_readonly("jobs", &PyReader::Jobs)
      .def("pending", &PyReader::Pending)
      .def("submit", &PyReader::Submit)
      .def("next", &PyReader::Next);
}
