// A stored model answers as the fitting step did, in every BY group: for each
// model of the table below one qor run fits it in a KORVEL step that stores
// it and runs the post-fit statements there, then runs the same statements in
// a QPO step on the store, and each program of scoring code the two steps
// wrote through RUNCODE. Both steps give the same outputs: every table (its
// name, labels, column names and cells: numbers to 1e-12 relative, texts
// equal), the effect plots' data, the errors and warnings of the log, SCORE's
// data sets, CODE's program and what RUNCODE computes with it. Where R fits
// a model too, one fit per BY group, the fitting step's predictions are R's
// (tests/reference/roundtrip/make_roundtrip_predicted.R).
//
// The models cover each kind of constructed effect (a spline with each knot
// method, split and unsplit polynomials standardized from each source,
// multimember and collection effects), full-rank codings, generalized
// linear models with an offset and with a weight, and BY groups (one and two
// BY variables, tests/reference/roundtrip) that differ from one another: a
// level absent in the first group, an aliased column in one group, other
// knots and centres in each, a covariate constant in one group, a statement
// that fails in one group only, rows without the response in each group.
// The cases named for a statement's options (and FADJUST= of both
// procedures) run every option of SHOW, TEST, LSMEANS, SLICE, LSMESTIMATE,
// ESTIMATE, SCORE, EFFECTPLOT and CODE that changes what the statement
// computes, each in a model whose BY groups differ: each group must be
// answered with the options its statement gave.
//
// What the two steps give differently by design is left out of the
// comparison: QPO's tables of the store it reads (ByVarInfo, InStoreInfo),
// the templates and paths that name the procedure, object ids, the column
// formats and print flags of the BY columns, the procedure's name in the
// scoring code, the notes of the log, and the fitting step's own tables
// (NOPRINT). The options left out, and why:
// - They read the fit's observations, which a store does not keep: OM and
//   BYLEVEL without a data set, EFFECTPLOT BOX (QPO refuses them), MOSAIC
//   with its options, OBS, SMOOTH and EXTEND=DATA (QPO says it has no
//   observations), USEOBS (a model with an offset: QPO needs RATE), and the
//   options that act on the observations OBS draws (OBSDEPTH, JITTER and its
//   SEED, NOFIT, OBSLABEL, OBSCELLS, FRINGE, DISTANCE, OBSRANGE, FREQ,
//   FREQEXPAND, BOXMODE, BOXWIDTH).
// - They need fits KORVEL cannot make: posterior samples (SHOW PARAMETERS
//   N=, the DISTPLOT and BOXPLOT plots of the LS-means and estimates, SCORE
//   SAMPLE), a multinomial response (CATEGORY=, SCORE OBSCAT, EFFECTPLOT
//   PROBS, PROBSMEAN, RANGE, LEVELOFFSET), a zero-inflated one (SCORE
//   PZERO), a Cholesky root or Hessian in the store (SHOW CHOLESKY, HESSIAN:
//   KORVEL stores neither, and both steps show nothing), the program text of
//   the storing step (SHOW PROGRAM: KORVEL keeps none). ADJDFE=ROW and
//   NOROWDF change nothing in KORVEL's fits, which have the error df in
//   every row; some cases run them to show that both steps say so alike.
// - SHOW STATEMENTS lists what a stored model read back supports: a table of
//   the store, which the fitting step has not.
// - They change no computed result: defaults written out (ADJUST=NONE,
//   NORESIDUAL, NOERROR, NODUMMIES, FIXCLASS=REF, ATORDER=DATA, NOOBS),
//   options accepted and not used (SIMULATE INT=, STEPDOWN FLAG2 and FLAG3,
//   LOGICAL's number, EFFECTPLOT TRACE=), and where CODE's program goes
//   (CATALOG=, FILE=PRINT or LOG: the same program). INT2= bounds LOGICAL's
//   search, which the small families here never reach; one case runs it.
// - The fit plots of PROC KORVEL and QPO's PLOTS=, which draw the fit's
//   observations (QPO accepts it and draws nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/json_tables.h"

namespace {

using Json = nlohmann::json;

struct Case {
  const char* name;
  const char* data;  // the data set fitted, also DATA in the statements
  const char* model;
  // Post-fit statements run in both steps. OUT=SCORES (SCORES2, SCORES3
  // ...) and FILE=CODE name each step's own data sets and code file; a
  // program with FILE=CODE is run by RUNCODE on run_data.
  std::string statements;
  // Whether the statements fail in some group, in both steps alike.
  bool fails_in_a_group = false;
  // When given, another KORVEL step stores the model running these
  // statements; the fitting step compared then stores nothing.
  const char* storing = nullptr;
  // The data RUNCODE scores with the code (default: DATA).
  const char* run_data = nullptr;
  // Options of both procedure statements, PROC KORVEL and PROC QPO.
  const char* procedure_options = "";
};

constexpr const char* kData = "rt.roundtrip";
constexpr const char* kCrabs = "ref.crabs";

// The statements on a model of the classification variable c and the
// covariate x (through whatever effect): LS-means with differences and
// lines, an LS-means estimate, an estimate, a test, SCORE and SHOW.
const std::string kClassC =
    "lsmeans c / diff cl lines; lsmestimate c 'u-v' 1 -1, 'v-u' [1, 2] [-1, 1] / cl; "
    "estimate 'u-v' c 1 -1 / cl; test c; score data=DATA out=SCORES predicted stderr lclm uclm; "
    "show parameters fitstats effects; ";

// The statements with joint F tests, whose FADJUST= the procedures set.
const std::string kJointTests =
    "test c d c*d x / chisq htype=(1 3); "
    "estimate 'u-v' c 1 -1, 'p-q' d 1 -1, 'x' x 1 / joint(chisq); "
    "lsmestimate c 'u-v' 1 -1, 'u' 1 0 / joint; lsmeans c / diff joint(chisq); "
    "slice c*d / sliceby=d joint(chisq);";

const std::vector<Case> kCases = {
    // Splines with each knot method: the knots of the data-driven methods
    // come from each group's own range of x.
    {"SplineEqual", kData,
     "by g; class c d; effect sp = spline(x / knotmethod=equal(2)); model y = c d sp;",
     kClassC + "effectplot fit(x=x);"},
    {"SplineMultiscale", kData,
     "by g; class c; effect sp = spline(x / knotmethod=multiscale(endscale=1)); model y = c sp;",
     kClassC + "effectplot fit(x=x);"},
    {"SplineList", kData,
     "by g; class c; effect sp = spline(v / knotmethod=list(3 6)); model y = c sp;",
     kClassC + "effectplot fit(x=v);"},
    {"SplineRangeFractions", kData,
     "by g; class c; effect sp = spline(x / knotmethod=rangefractions(0.25 0.5 0.75)); "
     "model y = c sp;",
     kClassC + "effectplot fit(x=x);"},
    {"SplinePercentiles", kData,
     "by g; class c; effect sp = spline(x / knotmethod=percentiles(3)); model y = c sp;",
     kClassC + "effectplot fit(x=x);"},
    {"SplineListWithBoundary", kData,
     "by g; class c; effect sp = spline(v / knotmethod=listwithboundary(-2 -1 0 3 6 10 11 12)); "
     "model y = c sp;",
     kClassC + "effectplot fit(x=v);"},
    {"SplineTwoByVariables", kData,
     "by g h; class d; effect sp = spline(x / knotmethod=equal(1) degree=2); model y = d sp;",
     "lsmeans d / diff; estimate 'p-q' d 1 -1; score data=DATA out=SCORES predicted; "
     "show effects; effectplot fit(x=x);"},
    // Polynomials, split into a term each and not, unstandardized and
    // standardized from each source of the statistics (weighted: the
    // weighted ones differ); x and z have one aliased term in group B.
    {"PolynomialSplit", kData,
     "by g; class c; effect pl = polynomial(x z / degree=2); model y = c pl;", kClassC},
    {"PolynomialStandardized", kData,
     "by g; class c; effect pl = polynomial(x z / degree=2 standardize); model y = c pl;", kClassC},
    {"PolynomialNoSplitScaleSource1", kData,
     "by g; class c; weight wt; effect pl = polynomial(x / degree=2 nosplit standardize "
     "scalesource=1); model y = c pl;",
     kClassC + "effectplot fit(x=x);"},
    {"PolynomialNoSplitScaleSource2", kData,
     "by g; class c; weight wt; effect pl = polynomial(x / degree=2 nosplit standardize "
     "scalesource=2); model y = c pl;",
     kClassC + "effectplot fit(x=x);"},
    {"PolynomialNoSplitScaleSource3", kData,
     "by g; class c; weight wt; effect pl = polynomial(x / degree=2 nosplit standardize "
     "scalesource=3); model y = c pl;",
     kClassC + "effectplot fit(x=x);"},
    {"PolynomialTwoByVariables", kData,
     "by g h; class c; effect pl = polynomial(x / degree=2 standardize scalesource=1 nosplit); "
     "model y = c pl;",
     "lsmeans c / diff; estimate 'u-v' c 1 -1; score data=DATA out=SCORES predicted stderr; "
     "show parameters effects; effectplot fit(x=x);"},
    {"PolynomialCrabs", kCrabs,
     "by sp; effect pl = polynomial(CL FL / degree=2 standardize); model CW = pl;",
     "estimate 'mean' intercept 1; score data=DATA out=SCORES predicted stderr; "
     "show parameters effects; effectplot fit(x=CL);"},
    {"PolynomialCrabsTwoByVariables", kCrabs,
     "by sp descending sex; effect pl = polynomial(CL FL / degree=2 standardize nosplit "
     "scalesource=1); model CW = pl;",
     "score data=DATA out=SCORES predicted stderr; show parameters effects; "
     "effectplot fit(x=CL);"},
    // X= of a variable that enters the model through a split polynomial
    // only (no BY groups).
    {"PolynomialSplitVariablePlotted", kCrabs,
     "class sp; effect pl = polynomial(CL / degree=2); model CW = sp pl;",
     "lsmeans sp / diff cl; score data=DATA out=SCORES predicted stderr; "
     "effectplot fit(x=CL at(sp='B'));"},
    // Multimember and collection effects: the collection's class variable
    // c has no level w in the first group.
    {"Multimember", kData,
     "by g; class m1 m2; effect mm = mm(m1 m2 / separator='/'); model y = mm x;",
     "lsmeans mm / diff; estimate 'a-b' mm 1 -1; test mm x; "
     "score data=DATA out=SCORES predicted stderr; show parameters effects; "
     "effectplot fit(x=x);"},
    {"Collection", kData, "by g; class c d; effect col = collection(c x); model y = col d;",
     "lsmeans d / diff cl lines; estimate 'p-q' d 1 -1; test d col; "
     "score data=DATA out=SCORES predicted stderr; show parameters effects; "
     "effectplot fit(x=x);"},
    // Full-rank codings: c has one column fewer in the first group.
    {"ReferenceCoding", kData, "by g; class c d / param=ref; model y = c d c*d x;",
     "estimate 'u' c 1; estimate 'x' x 1 / cl; test x; "
     "score data=DATA out=SCORES predicted stderr; code file=CODE; "
     "show parameters fitstats; effectplot interaction(x=c sliceby=d); effectplot fit(x=x);"},
    {"OrthogonalPolynomialCoding", kData, "by g; class c / param=orthpoly; model y = c x;",
     "estimate 'c1' c 1; score data=DATA out=SCORES predicted stderr; code file=CODE; "
     "show parameters; effectplot fit(x=x);"},
    // The GLM coding with an interaction: every statement.
    {"Interaction", kData, "by g; class c d; model y = c d c*d x;",
     "lsmeans c*d / diff cl lines; lsmeans c / at x=3 diff adjust=tukey cl e; "
     "slice c*d / sliceby=d diff cl e; slice c*d / sliceby=c diff adjust=tukey lines; "
     "lsmestimate c*d 'up-vp' 1 0 -1 0 / cl; "
     "lsmestimate c 'u-v' 1 -1, 'v-u' -1 1 / adjust=bon joint cl; "
     "lsmestimate d 'p-q' 1 -1 / e; estimate 'u-v' c 1 -1, 'x' x 1 / joint cl e alpha=0.1; "
     "test c d c*d x / e htype=1 3 chisq; "
     "score data=DATA out=SCORES predicted stderr lclm uclm lcl ucl residual; "
     "code file=CODE residual error dummies lookup=2; show parameters fitstats cov; "
     "effectplot interaction(x=c sliceby=d) / clm; effectplot slicefit(x=x sliceby=d);"},
    {"InteractionTwoByVariables", kData, "by g h; class c d; model y = c d x;",
     "lsmeans c d / diff cl lines; lsmestimate c 'u-v' 1 -1; estimate 'x' x 1; "
     "test c d x; score data=DATA out=SCORES predicted stderr; code file=CODE; "
     "show parameters fitstats; effectplot fit(x=x);"},
    // z = 1 + x / 10 in group B: its column is aliased there, and an
    // estimate of z alone is not estimable there.
    {"AliasedColumn", kData, "by g; class c; model y = c x z;",
     "lsmeans c / diff cl lines; estimate 'z' z 1, 'x+z' x 1 z 1; test c x z; "
     "score data=DATA out=SCORES predicted stderr; code file=CODE; "
     "show parameters fitstats xpx xpxi hermite corr; effectplot fit(x=x); "
     "effectplot contour(x=x y=z);"},
    // Generalized linear models with an offset and with a weight.
    {"PoissonOffset", kData, "by g; class c; model n = c x / dist=poisson offset=off;",
     "lsmeans c / diff ilink exp cl lines; lsmestimate c 'u-v' 1 -1 / exp ilink; "
     "estimate 'x' x 1 / exp ilink cl; test c x; "
     "score data=DATA out=SCORES predicted stderr lclm uclm; "
     "code file=CODE; show parameters fitstats; show all corr; effectplot fit(x=x) / rate;"},
    {"GammaWeight", kData, "by g; class c; weight wt; model y = c x / dist=gamma;",
     "lsmeans c / diff ilink lines; lsmestimate c 'u-v' 1 -1; estimate 'x' x 1; test c x; "
     "score data=DATA out=SCORES predicted stderr; code file=CODE; show parameters fitstats; "
     "effectplot fit(x=x);"},
    // k is constant in the last group.
    {"ConstantCovariate", kData, "by g; class c; model y = c k;",
     "lsmeans c / diff; score data=DATA out=SCORES predicted; code file=CODE; "
     "show parameters; effectplot fit(x=k);"},
    // f has no level t in group B: the estimate of its third level fails
    // there, in both steps alike.
    {"StatementFailingInOneGroup", kData, "by g; class f; model y = f x;",
     "estimate 'third level' f [1, 3]; lsmeans f / diff; lsmestimate f 'r-s' 1 -1; "
     "estimate 'r-s' f 1 -1; test f x; score data=DATA out=SCORES predicted; code file=CODE; "
     "show parameters; effectplot fit(x=x);",
     true},
    // The store of a step whose only statement failed in group B answers
    // the statements as a fitting step does.
    {"StoredAfterAStatementFailedInOneGroup", kData, "by g; class f; model y = f x;",
     "lsmeans f / diff; estimate 'r-s' f 1 -1; show hermite;", false,
     "estimate 'third level' f [1, 3];"},

    // The options of each statement, in models whose BY groups differ (c
    // has no level w in group A; x lies on another range in each group).
    // SCORE: NOOFFSET in every group (R's linear predictor without the
    // offset), the mean scale, the limits' level and df, names of the
    // program's own, and scored data with missing inputs; CODE with
    // averages for them.
    {"PoissonNoOffset", kData, "by g; class c; model n = c x / dist=poisson offset=off;",
     "score data=DATA out=SCORES predicted nooffset; "
     "score data=DATA out=SCORES2 predicted stderr lclm uclm residual ilink alpha=0.1 nocopy "
     "nooffset; "
     "score data=rt.roundtrip_holes out=SCORES3 predicted=eta stderr=se lclm=lo uclm=hi "
     "residual=r df=5 copyfirst; "
     "code file=CODE averages lookup=4 format='best16.' linesize=100 labelprefix='zz' residual "
     "error dummies; "
     "effectplot fit(x=x) / rate ilink; effectplot fit(x=x) / rate noilink alpha=0.2; "
     "effectplot interaction(x=c) / rate ilink clm;",
     false, nullptr, "rt.roundtrip_holes"},
    {"ScoreOptions", kData, "by g; class c d; model y = c d x;",
     "score data=DATA out=SCORES predicted stderr lcl ucl lclm uclm residual alpha=0.2 df=4; "
     "score data=rt.roundtrip_holes out=SCORES2 predicted lcl ucl residualdf nocopy ilink; "
     "code file=CODE lookup=1 averages;",
     false, nullptr, "rt.roundtrip_holes"},
    // Logit models: odds ratios and the mean scale.
    {"LogitOddsRatios", "rt.roundtrip_binary", "by g; class c; model b = c x / dist=binomial;",
     "lsmeans c / diff oddsratio ilink exp cl; lsmestimate c 'u-v' 1 -1 / ilink exp cl; "
     "estimate 'x' x 1 / ilink exp cl; "
     "score data=DATA out=SCORES predicted stderr ilink lclm uclm; code file=CODE lookup=3; "
     "effectplot fit(x=x) / ilink clm;"},
    // LSMEANS: each adjustment, with and without STEPDOWN, for each family.
    {"LsmeansAdjustments", kData, "by g; class c d; model y = c d c*d x;",
     "lsmeans c / diff=control('v') adjust=dunnett cl; "
     "lsmeans c / diff=controlu('u') adjust=dunnett stepdown; "
     "lsmeans c / diff=controll adjust=bon stepdown cl; "
     "lsmeans c / diff=anom adjust=nelson cl; "
     "lsmeans c / diff adjust=tukey stepdown(logical report) lines linestable; "
     "lsmeans d / diff adjust=sidak stepdown cl; "
     "lsmeans c / diff adjust=scheffe cl; lsmeans c / diff adjust=smm cl; "
     "lsmeans c / diff adjust=simulate(nsamp=2000 seed=4 report) cl; "
     "lsmeans c / diff adjust=simulate(nsamp=1000 seed=5 report) stepdown(report); "
     "lsmeans c / diff adjust=t cl; lsmeans c / diff adjust=default cl; "
     "lsmeans c*d / diff plots=(meanplot(cl join ascending sliceby=d) diffplot(noabs center));"},
    // LSMEANS: the simulation's accuracy, threads and the statement's seed,
    // DEFAULT for the other families, LOGICAL steps, GT2, and the plots of
    // each family.
    {"LsmeansSimulationsAndPlots", kData, "by g; class c d; model y = c d c*d x;",
     "lsmeans c / diff adjust=gt2 cl; "
     "lsmeans c / diff adjust=simulate(acc=0.05 eps=0.1 seed=11 nothreads report) cl; "
     "lsmeans c / diff adjust=simulate(nsamp=2000 threads) seed=12; "
     "lsmeans c / diff=controll('u') adjust=simulate(nsamp=1000) seed=13 stepdown; "
     "lsmeans c / diff adjust=tukey stepdown(logical int2=1 report); "
     "lsmeans c / diff=control('u') adjust=default plots=all; "
     "lsmeans c / diff=anom adjust=default plots=anomplot; "
     "lsmeans c / diff lines plots=linesplot(width=2 height=0.5); "
     "lsmeans c*d / plots=meanplot(plotby=c sliceby=d cl); "
     "lsmeans c*d / diff plots=diffplot(nolines); lsmeans d / diff plots=none;"},
    // LSMEANS: margins from a data set (over all its rows), by level, AT,
    // the coefficients, joint tests, the scales, covariances, df and levels.
    {"LsmeansMargins", kData, "by g; class c m1; model y = c m1 x;",
     "lsmeans c / om=DATA e; lsmeans c / om=DATA bylevel e diff cl; "
     "lsmeans c / at x=2.5 e cl; lsmeans c / at (x)=(7) diff joint(chisq) nomeans; "
     "lsmeans c / diff joint(pairwise) corr cov alpha=0.1 df=7 singular=1e-8; "
     "lsmeans m1 / diff ilink exp e adjdfe=row noRowDF; "
     "lsmeans c / diff=control plots=(controlplot meanplot(clband descending ilink)); "
     "code file=CODE lookup=5;"},
    // AT: the covariates AT does not name stand at their means over every
    // observation with usable covariates, a missing response included; the
    // others at the fit's means. Each group lacks the response in some rows.
    {"AtMeansWithMissingResponses", "rt.roundtrip_missing_y",
     "by g; class c d; model y = c d c*d x z k;",
     "lsmeans c / at x=2 e; lsmeans c / e; lsmestimate c 'u-v' 1 -1 / at z=1 e; "
     "slice c*d / sliceby=d at k=3 means e; score data=DATA out=SCORES predicted residual;"},
    // SLICE: slices of either variable, one slice, the joint tests,
    // differences with a control and analysis of means, margins.
    {"SliceOptions", kData, "by g; class c d; model y = c d c*d x;",
     "slice c*d / sliceby=d diff adjust=tukey stepdown cl means e; "
     "slice c*d / sliceby=d='p' nojoint diff=control adjust=dunnett; "
     "slice c*d / sliceby=c joint(chisq) diff adjust=bon alpha=0.1 df=6 lines; "
     "slice c*d / sliceby=d at x=2 om=DATA diff=anom adjust=nelson; "
     "slice c*d / sliceby=c om=DATA bylevel diff cl;"},
    // SLICE: the other families and adjustments, with and without
    // STEPDOWN and its report, the simulation and its seeds, pairwise joint
    // tests, the letters as a table, the means with their covariances and
    // correlations, and the plots; c has two levels in the slices of group
    // A, three in the others.
    {"SliceComparisons", kData, "by g; class c d; model y = c d c*d x;",
     "slice c*d / sliceby=d diff=controlu('u' 'p') adjust=dunnett stepdown(report) means corr "
     "cov singular=1e-8 noRowDF adjdfe=row; "
     "slice c*d / sliceby=d diff=controll adjust=bon stepdown(report logical) nomeans linestable; "
     "slice c*d / sliceby=d diff adjust=sidak stepdown joint(pairwise) lines; "
     "slice c*d / sliceby=d diff adjust=scheffe cl plots=all; "
     "slice c*d / sliceby=d diff adjust=smm cl; slice c*d / sliceby=d diff adjust=gt2; "
     "slice c*d / sliceby=d diff adjust=simulate(nsamp=1000 seed=6 report) cl; "
     "slice c*d / sliceby=d diff adjust=simulate(nsamp=500) seed=8 stepdown(report); "
     "slice c*d / sliceby=d diff adjust=default; slice c*d / sliceby=d diff adjust=t cl; "
     "slice c*d / sliceby=d diff=anom plots=anomplot; "
     "slice c*d / sliceby=d diff=control plots=controlplot; "
     "slice c*d / sliceby=d diff lines plots=(linesplot(width=2 height=0.5) meanplot(cl join) "
     "diffplot(nolines));"},
    // SLICE on the mean scale: rate ratios of a Poisson model with an
    // offset, odds ratios of a logit model of events out of trials.
    {"SlicePoisson", kData, "by g; class c d; model n = c d c*d x / dist=poisson offset=off;",
     "slice c*d / sliceby=d diff means ilink exp cl plots=meanplot(ilink cl); "
     "slice c*d / sliceby=c diff=control exp e;"},
    {"SliceOddsRatios", "rt.roundtrip_trials", "by g; class c d; model e/t = c d c*d / link=logit;",
     "slice c*d / sliceby=d diff means oddsratio ilink exp cl; "
     "slice c*d / sliceby=c diff=control('u' 'q') oddsratio ilink;"},
    // LSMESTIMATE: one-sided rows, test values and divisors, the
    // adjustments with and without STEPDOWN, joint tests (a simulated one
    // with bounds), margins and AT.
    {"LsmestimateOptions", kData, "by g; class c d; model y = c d c*d x;",
     "lsmestimate c 'u-v' 1 -1, 'v-u' [1, 2] [-1, 1] / upper adjust=bon stepdown cl "
     "testvalue=0.5 divisor=2 e; "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / lower adjust=simulate(nsamp=1000 seed=2) "
     "stepdown joint(chisq label='both'); "
     "lsmestimate c*d 'up-vp' 1 0 -1 0, 'uq-vq' 0 1 0 -1 / joint(only) om=DATA at x=3 "
     "alpha=0.1 df=4 corr cov cl; "
     "lsmestimate c 'u-v' 1 -1 / om=DATA bylevel e cl; "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / adjust=scheffe cl; "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / adjust=sidak stepdown; "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / adjust=smm; "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0 / adjust=t joint(bounds=(1 1) nsamp=500) seed=9;"},
    // LSMESTIMATE: the simulation's report and the statement's seed, the
    // step-down's report and LOGICAL steps, GT2, and a bounded joint test
    // whose samples its accuracy sets.
    {"LsmestimateSimulationsAndBounds", kData, "by g; class c d; model y = c d c*d x;",
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / adjust=simulate(nsamp=1000 seed=3 report) "
     "cl; "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / adjust=simulate(nsamp=500) seed=14 "
     "stepdown(report); "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / adjust=bon stepdown(report logical); "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0, 'v+u' 1 1 / adjust=gt2 cl noRowDF; "
     "lsmestimate c 'u-v' 1 -1, 'u' 1 0 / joint(bounds=(1 1) acc=0.05 eps=0.1) seed=4;"},
    // ESTIMATE: the same, with NOFILL and SINGULAR=.
    {"EstimateOptions", kData, "by g; class c d; model y = c d c*d x;",
     "estimate 'u-v' c 1 -1, 'x' x 1, 'int' intercept 1 c 0.5 0.5 / upper adjust=bon stepdown "
     "cl e testvalue=(0 0.5) divisor=(1 2); "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / lower adjust=scheffe alpha=0.2 df=6 "
     "joint(chisq label='all') corr cov; "
     "estimate 'u-v' c 1 -1 c*d 0.5 0.5 -0.5 -0.5 / nofill cl; "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / adjust=sidak stepdown; "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / adjust=smm cl; "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / adjust=simulate(nsamp=2000 seed=3) stepdown; "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / adjust=t singular=1e-6 joint(only);"},
    // ESTIMATE: the same, with bounded joint tests of a given sample size and
    // of a given accuracy.
    {"EstimateSimulationsAndBounds", kData, "by g; class c d; model y = c d c*d x;",
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1, 'x' x 1 / adjust=simulate(nsamp=1000 report) seed=5 "
     "stepdown(report); "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1, 'x' x 1 / adjust=bon stepdown(logical report); "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / adjust=gt2 cl noRowDF; "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / joint(bounds=(1 1) nsamp=500) seed=6; "
     "estimate 'u-v' c 1 -1, 'p-q' d 1 -1 / joint(bounds=(0 1) acc=0.05 eps=0.1 chisq) seed=7;"},
    // TEST: each type, the coefficients, chi-square, the intercept, DDF=.
    {"TestOptions", kData, "by g; class c d; model y = c d c*d x;",
     "test c d c*d x / chisq intercept e htype=(1 2 3) ddf=(5 6 7 8); "
     "test c x / e1 e2 e3 htype=1;"},
    // FADJUST= of both procedures: the joint F tests of TEST, ESTIMATE,
    // LSMESTIMATE and LSMEANS, whose ranks differ between the groups.
    {"FAdjustHotelling", kData, "by g; class c d; model y = c d c*d x;", kJointTests, false,
     nullptr, nullptr, "fadjust=hotelling"},
    {"FAdjustFactor", kData, "by g; class c d; model y = c d c*d x;", kJointTests, false, nullptr,
     nullptr, "fadjust=factor"},
    // EFFECTPLOT: fixed values of the variables not plotted, AT and its
    // order, limits and their level, the grid and range, slices and plots
    // by another variable, contours, interaction plots.
    {"EffectPlotOptions", kData, "by g; class c d; model y = c d x v;",
     "effectplot fit(x=x at(c='v' d='q')) / fixcont=max alpha=0.1 extend=0.2 gridsize=20 cli "
     "clm; "
     "effectplot fit(x=v) / fixcont=min fixclass=all nocli noclm gridsize=10; "
     "effectplot fit(x=v at(x=2 5 3)) / fixcont=midrange atorder=descending gridsize=10; "
     "effectplot slicefit(x=x sliceby=d plotby=c) / clm gridsize=15 yview=(0 60); "
     "effectplot slicefit(x=x sliceby=v=1 2 3) / gridsize=10 titles='response' "
     "xlabels='x axis' legend; "
     "effectplot contour(x=x y=v) / gridsize=10; "
     "effectplot interaction(x=c sliceby=d) / clm alpha=0.2 connect=1 cluster=on estcheck; "
     "effectplot interaction(x=c plotby=d) / cli unpack; "
     "effectplot slicefit(x=x sliceby=d plotby=c) / noslice rows=1 columns=2 plotbylen=3 "
     "atlen=6 varlabel datalabels; "
     "effectplot contour(x=x y=v) / gridsize=8 ylabels='second' layout=1; "
     "effectplot fit(x=x) / fixcont=mean noestcheck gridsize=10; "
     "effectplot fit(x=v at(c=all)) / gridsize=10; "
     "effectplot fit(x=v at(x=2 5 3)) / atorder=ascending gridsize=10; "
     "effectplot slicefit(x=x sliceby=d plotby=v=2 8) / gridsize=10; "
     "effectplot interaction(x=c sliceby=d) / cluster=off clustergrid=NO; "
     "effectplot interaction(x=c plotby=v=1 9 sliceby=d) / cluster=0.5 clm; "
     "effectplot contour(x=x y=v at(d='q')) / fixclass=all gridsize=6;"},
};

// --- comparing ---------------------------------------------------------------

bool is_number(const Json& v) { return v.is_number() && !v.is_boolean(); }

// Relative to the larger of the two and to the largest magnitude of their
// column: a value that cancels to near 0 (a prediction crossing 0 on a plot
// grid whose ends the store keeps as centre and half-range) keeps the
// digits of the column's scale, not its own.
bool same_number(double a, double b, double scale) {
  if (a == b) return true;
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 1e-12 * std::max({std::fabs(a), std::fabs(b), scale});
}

bool same_cell(const Json& a, const Json& b, double scale) {
  if (is_number(a) && is_number(b)) return same_number(a.get<double>(), b.get<double>(), scale);
  return a == b;
}

// The largest finite magnitude of each column of rows.
template <typename Rows, typename Number>
std::vector<double> column_scales(const Rows& rows, size_t columns, Number number) {
  std::vector<double> scale(columns, 0.0);
  for (const auto& row : rows) {
    for (size_t j = 0; j < columns && j < row.size(); ++j) {
      double v = 0;
      if (number(row[j], &v) && std::isfinite(v)) scale[j] = std::max(scale[j], std::fabs(v));
    }
  }
  return scale;
}

// A CSV cell as a number, when it is one.
bool csv_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// The differences found, each a line that says where it was found.
struct Differences {
  std::vector<std::string> list;
  void add(const std::string& text) { list.push_back(text); }
};

// Items of a step's document in order, each with whether it belongs to an
// effect plot; QPO's tables of the store it reads are left out, as the
// fitting step has no store to describe.
struct Item {
  const Json* node;
  bool effect_plot;
};

void collect(const Json& items, bool in_effect_plot, std::vector<Item>* out) {
  for (const Json& item : items) {
    const std::string name = item.value("name", "");
    if (name == "ByVarInfo" || name == "InStoreInfo") continue;
    const bool effect_plot = in_effect_plot || name == "EffectPlots";
    out->push_back({&item, effect_plot});
    if (item.value("type", "") == "group") collect(item["items"], effect_plot, out);
  }
}

std::string text_of(const Json& item, const char* key) {
  return item.contains(key) && item[key].is_string() ? item[key].get<std::string>() : "";
}

std::string describe(const Json& item) {
  std::string d = text_of(item, "type") + " " + text_of(item, "name");
  if (text_of(item, "type") == "by_line") d += " " + text_of(item, "text");
  return d;
}

// The column names and labels of a table, in order.
std::vector<std::string> column_heads(const Json& item) {
  std::vector<std::string> heads;
  if (!item.contains("columns") || !item["columns"].is_array()) return heads;
  for (const Json& c : item["columns"])
    heads.push_back(text_of(c, "name") + "/" + text_of(c, "label"));
  return heads;
}

// Compares one item of each step: what it is and says, its columns and its
// cells.
void compare_item(const Json& fitted, const Json& stored, const std::string& where,
                  Differences* diffs) {
  const std::string name = text_of(fitted, "name");
  for (const char* key : {"type", "name", "label", "label2", "title", "text"}) {
    if (text_of(fitted, key) != text_of(stored, key)) {
      diffs->add(where + ": " + key + " '" + text_of(fitted, key) + "' against '" +
                 text_of(stored, key) + "'");
      return;
    }
  }
  // The dynamics (titles, legends, print flags) but printBy, which only a
  // table with BY columns of the engine's own carries.
  Json dynamics[2];
  for (int k = 0; k < 2; ++k) {
    const Json& item = k == 0 ? fitted : stored;
    if (item.contains("dynamics") && item["dynamics"].is_object()) dynamics[k] = item["dynamics"];
    if (dynamics[k].is_object()) dynamics[k].erase("printBy");
  }
  if (dynamics[0] != dynamics[1]) {
    diffs->add(where + ": dynamics " + dynamics[0].dump() + " against " + dynamics[1].dump());
  }
  if (column_heads(fitted) != column_heads(stored)) {
    diffs->add(where + ": other columns");
    return;
  }
  if (!fitted.contains("rows")) return;
  const Json& a = fitted["rows"];
  const Json& b = stored["rows"];
  if (a.size() != b.size()) {
    diffs->add(where + ": " + std::to_string(a.size()) + " rows against " +
               std::to_string(b.size()));
    return;
  }
  size_t columns = 0;
  for (const Json& row : a) columns = std::max(columns, row.size());
  const std::vector<double> scale = column_scales(a, columns, [](const Json& v, double* out) {
    if (!is_number(v)) return false;
    *out = v.get<double>();
    return true;
  });
  size_t differing = 0;
  std::string first;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < a[i].size() && j < b[i].size(); ++j) {
      if (same_cell(a[i][j], b[i][j], scale[j])) continue;
      if (differing++ == 0) {
        first = "row " + std::to_string(i) + " " + fitted["columns"][j].value("name", "") + " " +
                a[i][j].dump() + " against " + b[i][j].dump();
      }
    }
  }
  if (differing > 0) {
    diffs->add(where + ": " + std::to_string(differing) + " cells differ, first " + first);
  }
}

void compare_documents(const Json& fitted, const Json& stored, Differences* diffs) {
  std::vector<Item> a;
  std::vector<Item> b;
  collect(fitted["items"], false, &a);
  collect(stored["items"], false, &b);
  for (const bool effect_plot : {false, true}) {
    std::vector<const Json*> x;
    std::vector<const Json*> y;
    for (const Item& i : a) {
      if (i.effect_plot == effect_plot) x.push_back(i.node);
    }
    for (const Item& i : b) {
      if (i.effect_plot == effect_plot) y.push_back(i.node);
    }
    for (size_t k = 0; k < x.size() && k < y.size(); ++k) {
      compare_item(*x[k], *y[k], "item " + std::to_string(k) + " (" + describe(*x[k]) + ")", diffs);
    }
    if (x.size() != y.size()) {
      const std::vector<const Json*>& longer = x.size() > y.size() ? x : y;
      const size_t k = std::min(x.size(), y.size());
      diffs->add(std::string(effect_plot ? "effect plots: " : "tables: ") +
                 std::to_string(x.size()) + " items against " + std::to_string(y.size()) +
                 ", first unmatched " + describe(*longer[k]) + " of the " +
                 (x.size() > y.size() ? "fitting step" : "QPO step"));
    }
  }
}

// Two CSV data sets: the same names, rows and cells.
void compare_data_sets(const std::string& fitted, const std::string& stored, Differences* diffs) {
  const std::string what = std::filesystem::path(fitted).filename().string();
  if (!std::filesystem::exists(fitted) || !std::filesystem::exists(stored)) {
    diffs->add(what + ": written by " +
               (std::filesystem::exists(fitted)   ? "the fitting step only"
                : std::filesystem::exists(stored) ? "the QPO step only"
                                                  : "neither step"));
    return;
  }
  const kelvorin_test::CsvTable a = kelvorin_test::read_csv_table(fitted);
  const kelvorin_test::CsvTable b = kelvorin_test::read_csv_table(stored);
  if (a.names != b.names || a.rows.size() != b.rows.size()) {
    diffs->add(what + ": other columns or rows");
    return;
  }
  const std::vector<double> scale = column_scales(a.rows, a.names.size(), csv_number);
  size_t differing = 0;
  std::string first;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    for (size_t j = 0; j < a.rows[i].size() && j < b.rows[i].size(); ++j) {
      const std::string& x = a.rows[i][j];
      const std::string& y = b.rows[i][j];
      double u = 0;
      double v = 0;
      const bool same =
          x == y || (csv_number(x, &u) && csv_number(y, &v) && same_number(u, v, scale[j]));
      if (!same && differing++ == 0) {
        first = "row " + std::to_string(i + 1) + " " + a.names[j] + " " + x + " against " + y;
      }
    }
  }
  if (differing > 0) {
    diffs->add(what + ": " + std::to_string(differing) + " cells differ, first " + first);
  }
}

// The ERROR and WARNING lines of a step's log, without the procedure's name
// and the statements' line numbers, which differ between the steps.
std::vector<std::string> problems(const std::string& log) {
  static const std::regex line_number("\\(line [0-9]+\\)");
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ERROR", 0) != 0 && line.rfind("WARNING", 0) != 0) continue;
    line = std::regex_replace(line, line_number, "(line)");
    for (const std::string name : {"KORVEL: ", "QPO: ", "KORVEL ", "QPO "}) {
      for (size_t at = line.find(name); at != std::string::npos; at = line.find(name)) {
        line.replace(at, name.size(), "PROC ");
      }
    }
    lines.push_back(line);
  }
  return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StoreRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(StoreRoundTrip, TheStoreAnswersAsTheFittingStep) {
  const Case& c = GetParam();
  const std::string dir = kelvorin_test::fresh_directory(std::string("roundtrip_") + c.name);
  const std::string statements = replaced(c.statements, "DATA", c.data);
  const bool code = statements.find("file=CODE") != std::string::npos;
  // The data sets SCORE writes: SCORES, SCORES2 ... become each step's own
  // fit_scores, fit_scores2 ... and store_scores ...
  static const std::regex scores_name("out=SCORES([0-9]*)");
  std::vector<std::string> scores;
  for (std::sregex_iterator i(statements.begin(), statements.end(), scores_name), end; i != end;
       ++i) {
    scores.push_back("_scores" + (*i)[1].str());
  }
  auto in_step = [&](const std::string& step) {
    return replaced(std::regex_replace(statements, scores_name, "out=out." + step + "_scores$1"),
                    "file=CODE", "file='" + dir + "/" + step + "_code.txt'");
  };
  const std::string options = std::string(" ") + c.procedure_options + ";\n";
  std::string program;
  if (c.storing != nullptr) {
    program += std::string("proc korvel data=") + c.data + " store=out.model noprint" + options +
               c.model + "\n" + c.storing + "\nrun;\n";
  }
  program += std::string("proc korvel data=") + c.data +
             (c.storing != nullptr ? "" : " store=out.model") + " noprint" + options + c.model +
             "\n" + in_step("fit") + "\nrun;\nproc qpo instore=out.model" + options +
             in_step("store") + "\nrun;\n";
  if (code) {
    for (const std::string step : {"fit", "store"}) {
      program += "proc runcode code='" + dir + "/" + step +
                 "_code.txt' data=" + (c.run_data != nullptr ? c.run_data : c.data) + " out=out." +
                 step + "_run;\nrun;\n";
    }
  }
  std::ofstream(dir + "/program.qor") << program;
  // The listing is not read: the log alone goes to the output.
  const auto result = kelvorin_test::run_command(
      "(" + std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library RT=" + KELVORIN_REFERENCE_DIR + "/roundtrip --library OUT=" +
      dir + " --json " + dir + "/doc.json " + dir + "/program.qor > /dev/null)");
  const std::string context = program + "\n" + result.output;
  ASSERT_TRUE(std::filesystem::exists(dir + "/doc.json")) << context;
  const Json documents = kelvorin_test::read_json_documents(dir + "/doc.json");
  const std::vector<std::string> logs = kelvorin_test::step_logs(result.output);
  const size_t fit = c.storing != nullptr ? 1 : 0;
  ASSERT_GE(documents.size(), fit + 2) << context;
  ASSERT_GE(logs.size(), fit + 2) << context;
  ASSERT_EQ(documents[fit]["procedure"], "KORVEL") << context;
  ASSERT_EQ(documents[fit + 1]["procedure"], "QPO") << context;

  // The fitting step ran the statements: it wrote its outputs, and errs
  // only where the case says a statement fails in a group.
  const std::vector<std::string> fit_problems = problems(logs[fit]);
  size_t fit_errors = 0;
  for (const std::string& line : fit_problems) fit_errors += line.rfind("ERROR", 0) == 0 ? 1 : 0;
  if (c.fails_in_a_group) {
    EXPECT_GT(fit_errors, 0u) << context;
  } else {
    EXPECT_EQ(fit_errors, 0u) << context;
  }
  EXPECT_FALSE(documents[fit]["items"].empty()) << context;
  for (const std::string& name : scores) {
    EXPECT_FALSE(kelvorin_test::read_csv_table(dir + "/fit" + name + ".csv").rows.empty())
        << name << "\n"
        << context;
  }
  if (code) {
    EXPECT_FALSE(kelvorin_test::read_file(dir + "/fit_code.txt").empty()) << context;
  }
  // Where R fitted the model too, group by group, the fitting step's
  // predictions are R's (make_roundtrip_predicted.R).
  const kelvorin_test::CsvTable r = kelvorin_test::read_csv_table(
      std::string(KELVORIN_REFERENCE_DIR) + "/roundtrip/" +
      (std::string(c.data) == kCrabs ? "crabs" : "roundtrip") + "_predicted.csv");
  if (const int column = r.column(c.name); column >= 0) {
    const kelvorin_test::CsvTable fitted = kelvorin_test::read_csv_table(dir + "/fit_scores.csv");
    ASSERT_EQ(fitted.rows.size(), r.rows.size()) << context;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      const double want = r.number(i, c.name);
      EXPECT_NEAR(fitted.number(i, "Predicted"), want, 1e-9 * std::fabs(want)) << "row " << i + 1;
    }
  }

  Differences diffs;
  compare_documents(documents[fit], documents[fit + 1], &diffs);
  const std::vector<std::string> qpo_problems = problems(logs[fit + 1]);
  if (fit_problems != qpo_problems) {
    std::string text = "the fitting step's errors and warnings:";
    for (const std::string& line : fit_problems) text += "\n  " + line;
    text += "\nthe QPO step's:";
    for (const std::string& line : qpo_problems) text += "\n  " + line;
    diffs.add(text);
  }
  for (const std::string& name : scores) {
    compare_data_sets(dir + "/fit" + name + ".csv", dir + "/store" + name + ".csv", &diffs);
  }
  if (code) {
    const std::string fitted = kelvorin_test::read_file(dir + "/fit_code.txt");
    const std::string stored = kelvorin_test::read_file(dir + "/store_code.txt");
    if (replaced(fitted, "KORVEL", "QPO") != stored) diffs.add("the scoring code differs");
    compare_data_sets(dir + "/fit_run.csv", dir + "/store_run.csv", &diffs);
  }

  std::string differences;
  for (const std::string& d : diffs.list) differences += "\n  " + d;
  EXPECT_TRUE(differences.empty())
      << "the QPO step differs from the fitting step:" << differences << "\n"
      << context;
}

INSTANTIATE_TEST_SUITE_P(Models, StoreRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
