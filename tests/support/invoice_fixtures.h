// The real invoices among the fixtures, for the tests and benchmarks that
// read every one of them.
#pragma once

#include <filesystem>
#include <vector>

namespace tallyvane::testing {

// The PDFs of the fixtures' invoices/ and invoices-more/ folders, sorted by
// path. A missing folder throws, as any failed listing of a fixture does.
std::vector<std::filesystem::path> real_invoice_paths();

}  // namespace tallyvane::testing
