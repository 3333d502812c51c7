// The R glue: the only file that knows about R. It unpacks the three option
// vectors, runs the sampler with the console and interrupts wired to R, and
// turns the core's errors into R errors.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <string>

#include "base/console.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "driver/options.h"
#include "driver/unpack.h"
#include "random/rng.h"

namespace {

// NA has no meaning for any option; everything else is checked by the core.
template <typename Vector, typename Value>
std::vector<Value> withoutNA(const Vector& v, const char* const* names, std::size_t count) {
    std::vector<Value> out;
    for (R_xlen_t k = 0; k < v.size(); ++k) {
        if (Vector::is_na(v[k])) {
            const std::string name =
                static_cast<std::size_t>(k) < count ? names[k] : "at position " + std::to_string(k);
            throw ZorezaveError("Option " + name + " is NA.");
        }
        out.push_back(Value(v[k]));
    }
    return out;
}

Options unpack(const Rcpp::CharacterVector& chars, const Rcpp::IntegerVector& ints,
               const Rcpp::NumericVector& reals) {
    return unpackOptions(
        withoutNA<Rcpp::CharacterVector, std::string>(chars, kCharOptions.data(), kCharOptions.size()),
        withoutNA<Rcpp::IntegerVector, int>(ints, kIntOptions.data(), kIntOptions.size()),
        withoutNA<Rcpp::NumericVector, double>(reals, kRealOptions.data(), kRealOptions.size()));
}

void pollInterrupt(void*) { R_CheckUserInterrupt(); }

// R_CheckUserInterrupt jumps out of C++ frames; run it at R's top level so
// that it only reports the interrupt.
bool interruptPending() { return R_ToplevelExec(pollInterrupt, nullptr) == FALSE; }

struct InterruptHook {
    InterruptHook() { setInterruptCheck(interruptPending); }
    ~InterruptHook() { setInterruptCheck(nullptr); }
};

Rcpp::List toR(const runOut& result) {
    Rcpp::DataFrame accept = Rcpp::DataFrame::create(
        Rcpp::Named("Type") = Rcpp::IntegerVector(result.accept.type.begin(), result.accept.type.end()),
        Rcpp::Named("Total") = Rcpp::NumericVector(result.accept.total.begin(), result.accept.total.end()),
        Rcpp::Named("Accepted") =
            Rcpp::NumericVector(result.accept.accepted.begin(), result.accept.accepted.end()));
    Rcpp::DataFrame post = Rcpp::DataFrame::create(
        Rcpp::Named("postProb.i") =
            Rcpp::IntegerVector(result.postProb.iteration.begin(), result.postProb.iteration.end()),
        Rcpp::Named("postProb.log") =
            Rcpp::NumericVector(result.postProb.logProb.begin(), result.postProb.logProb.end()));
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("accept") = accept,
                                        Rcpp::Named("postProbSamples") = post);
    if (result.interrupted) out.attr("stoppedAt") = static_cast<double>(result.stoppedAt);
    return out;
}

}  // namespace

extern "C" SEXP vedi_zaverad(SEXP charsSexp, SEXP intsSexp, SEXP realsSexp) {
    BEGIN_RCPP
    Rcpp::CharacterVector chars(charsSexp);
    Rcpp::IntegerVector ints(intsSexp);
    Rcpp::NumericVector reals(realsSexp);
    runOut result;
    try {
        const Options options = unpack(chars, ints, reals);
        ConsoleRedirect toRConsole(Rcpp::Rcout);
        InterruptHook interrupts;
        result = korvane(options);
    } catch (const ZorezaveError& e) {
        throw Rcpp::exception(e.what(), true);
    } catch (const RunInterrupted&) {
        throw Rcpp::exception("The run was interrupted before it could start sampling.", true);
    } catch (const std::bad_alloc&) {
        Rcpp::Rcout << "Error: Insufficient memory." << std::endl;
        throw Rcpp::exception("Error: Insufficient memory.", true);
    } catch (const std::exception& e) {
        throw Rcpp::exception(e.what(), true);
    }
    return toR(result);
    END_RCPP
}

extern "C" void R_init_Zorezave(DllInfo* dll) {
    static const R_CallMethodDef callMethods[] = {
        {"vedi_zaverad", reinterpret_cast<DL_FUNC>(&vedi_zaverad), 3},
        {nullptr, nullptr, 0}};
    R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    initRandom();
}
