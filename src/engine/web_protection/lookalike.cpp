/*
 * Judges from a host name alone whether it passes itself off as a brand of a fixed table, and
 * gives back the sign found with that brand, or nothing. `check` leads: an official name ends the
 * matter at once, an internationalised one is judged in its decoded form folded to Latin letters,
 * a name that spells a brand's key needs a scam word or a risky top-level label beside it, and
 * last the site's own label is tried as a near miss of a long key. The word sets and the index of
 * official names, key automaton and long keys are built on first use and only read afterwards.
 * Texts are compared byte for byte with lower-case tables, and among equally good finds the
 * table's order decides.
 */
#include "engine/web_protection/lookalike.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "engine/web_protection/names.h"

namespace app_lib::web_protection::lookalike {

namespace lookalike_detail {

// The arrays go in pairs by number: row N of kBrandTable takes kKeysN and, where there is one,
// kDomainsN. A key is written in lower case and without '.', '-' or '_', since the automaton takes
// those bytes out of the text and leaves out a key that has one. A domain makes itself and every
// name below it official, for all brands and not just its own.
constexpr std::string_view kKeys0[] = {"sbi", "onlinesbi", "statebank", "statebankofindia", "yonosbi", "yono", "sbicard", "sbionline"};
constexpr std::string_view kDomains0[] = {"sbi.co.in", "onlinesbi.sbi", "onlinesbi.com", "sbicard.com", "yonosbi.com", "sbi.bank.in", "sbilife.co.in", "sbimf.com", "sbigeneral.in", "sbisecurities.in"};
constexpr std::string_view kKeys1[] = {"hdfc", "hdfcbank", "payzapp"};
constexpr std::string_view kDomains1[] = {"hdfcbank.com", "hdfc.com", "hdfcbank.net", "hdfclife.com", "hdfcergo.com", "hdfcfund.com", "hdfcsec.com", "payzapp.in", "hdfcbank.in", "hdfc.bank.in"};
constexpr std::string_view kKeys2[] = {"icici", "icicibank"};
constexpr std::string_view kDomains2[] = {"icicibank.com", "icici.bank.in", "icicidirect.com", "iciciprulife.com", "icicilombard.com", "icicibank.co.in", "icicisecurities.com", "icicipruamc.com"};
constexpr std::string_view kKeys3[] = {"axisbank"};
constexpr std::string_view kDomains3[] = {"axisbank.com", "axisbank.co.in", "axis.bank.in", "axisdirect.in", "axismf.com"};
constexpr std::string_view kKeys4[] = {"kotak", "kotakbank", "kotakmahindra", "kotak811"};
constexpr std::string_view kDomains4[] = {"kotak.com", "kotakbank.com", "kotak811.com", "kotaksecurities.com", "kotakmf.com", "kotak.bank.in"};
constexpr std::string_view kKeys5[] = {"pnb", "pnbindia", "netpnb", "punjabnationalbank"};
constexpr std::string_view kDomains5[] = {"pnbindia.in", "netpnb.com", "pnb.co.in", "pnb.bank.in", "pnbhousing.com"};
constexpr std::string_view kKeys6[] = {"bankofbaroda", "bobibanking", "bobworld", "barodabank"};
constexpr std::string_view kDomains6[] = {"bankofbaroda.in", "bankofbaroda.com", "bobibanking.com", "bobworld.in", "bankofbaroda.bank.in"};
constexpr std::string_view kKeys7[] = {"canarabank", "canara"};
constexpr std::string_view kDomains7[] = {"canarabank.com", "canarabank.in", "canarabank.bank.in", "canararobeco.com"};
constexpr std::string_view kKeys8[] = {"unionbank", "unionbankofindia"};
constexpr std::string_view kDomains8[] = {"unionbankofindia.co.in", "unionbankonline.co.in"};
constexpr std::string_view kKeys9[] = {"bankofindia"};
constexpr std::string_view kDomains9[] = {"bankofindia.co.in", "bankofindia.com"};
constexpr std::string_view kKeys10[] = {"centralbankofindia"};
constexpr std::string_view kDomains10[] = {"centralbankofindia.co.in"};
constexpr std::string_view kKeys11[] = {"indianbank"};
constexpr std::string_view kDomains11[] = {"indianbank.in", "indianbank.net.in"};
constexpr std::string_view kKeys12[] = {"iob", "iobnet", "indianoverseasbank"};
constexpr std::string_view kDomains12[] = {"iob.in", "iobnet.co.in"};
constexpr std::string_view kKeys13[] = {"ucobank"};
constexpr std::string_view kDomains13[] = {"ucobank.com", "ucoebanking.com"};
constexpr std::string_view kKeys14[] = {"idbi", "idbibank"};
constexpr std::string_view kDomains14[] = {"idbibank.in", "idbi.com", "idbibank.com"};
constexpr std::string_view kKeys15[] = {"indusind", "indusindbank"};
constexpr std::string_view kDomains15[] = {"indusind.com", "indusindbank.com"};
constexpr std::string_view kKeys16[] = {"yesbank"};
constexpr std::string_view kDomains16[] = {"yesbank.in", "yesbank.com"};
constexpr std::string_view kKeys17[] = {"idfc", "idfcfirst", "idfcfirstbank", "idfcbank"};
constexpr std::string_view kDomains17[] = {"idfcfirstbank.com", "idfcfirst.bank.in"};
constexpr std::string_view kKeys18[] = {"federalbank"};
constexpr std::string_view kDomains18[] = {"federalbank.co.in"};
constexpr std::string_view kKeys19[] = {"rblbank"};
constexpr std::string_view kDomains19[] = {"rblbank.com"};
constexpr std::string_view kKeys20[] = {"bandhanbank"};
constexpr std::string_view kDomains20[] = {"bandhan.bank.in", "bandhanbank.com"};
constexpr std::string_view kKeys21[] = {"aubank"};
constexpr std::string_view kDomains21[] = {"aubank.in"};
constexpr std::string_view kKeys22[] = {"southindianbank"};
constexpr std::string_view kDomains22[] = {"southindianbank.com"};
constexpr std::string_view kKeys23[] = {"karnatakabank"};
constexpr std::string_view kDomains23[] = {"karnatakabank.com"};
constexpr std::string_view kKeys24[] = {"kvb", "kvbbank", "karurvysya"};
constexpr std::string_view kDomains24[] = {"kvb.co.in"};
constexpr std::string_view kKeys25[] = {"cityunionbank"};
constexpr std::string_view kDomains25[] = {"cityunionbank.com"};
constexpr std::string_view kKeys26[] = {"tmbnet", "tamilnadmercantile"};
constexpr std::string_view kDomains26[] = {"tmb.in", "tmbnet.in"};
constexpr std::string_view kKeys27[] = {"equitasbank"};
constexpr std::string_view kDomains27[] = {"equitasbank.com"};
constexpr std::string_view kKeys28[] = {"ujjivan"};
constexpr std::string_view kDomains28[] = {"ujjivansfb.in"};
constexpr std::string_view kKeys29[] = {"ippb", "ippbonline"};
constexpr std::string_view kDomains29[] = {"ippbonline.com", "ippbonline.in"};
constexpr std::string_view kKeys30[] = {"hsbc"};
constexpr std::string_view kDomains30[] = {"hsbc.co.in", "hsbc.com", "hsbc.co.uk", "hsbc.net"};
constexpr std::string_view kKeys31[] = {"standardchartered"};
constexpr std::string_view kDomains31[] = {"sc.com", "standardchartered.co.in"};
constexpr std::string_view kKeys32[] = {"rbi", "reservebank", "reservebankofindia"};
constexpr std::string_view kDomains32[] = {"rbi.org.in"};
constexpr std::string_view kKeys33[] = {"lic", "licindia"};
constexpr std::string_view kDomains33[] = {"licindia.in", "licindia.com", "licmf.com", "lichousing.com"};
constexpr std::string_view kKeys34[] = {"upi", "npci", "bhim", "bhimupi"};
constexpr std::string_view kDomains34[] = {"npci.org.in", "bhimupi.org.in"};
constexpr std::string_view kKeys35[] = {"rupay"};
constexpr std::string_view kDomains35[] = {"rupay.co.in", "npci.org.in"};
constexpr std::string_view kKeys36[] = {"phonepe"};
constexpr std::string_view kDomains36[] = {"phonepe.com"};
constexpr std::string_view kKeys37[] = {"paytm"};
constexpr std::string_view kDomains37[] = {"paytm.com", "paytm.in", "paytmbank.com", "paytmmall.com", "paytmmoney.com", "paytm.me", "paytminsurance.co.in"};
constexpr std::string_view kKeys38[] = {"gpay", "googlepay"};
constexpr std::string_view kDomains38[] = {"google.com", "google.co.in", "pay.google.com", "goo.gl"};
constexpr std::string_view kKeys39[] = {"amazon", "amazonpay"};
constexpr std::string_view kDomains39[] = {"amazon.in", "amazon.com", "amazon.co.uk", "amazon.de", "amazonaws.com", "amazonpay.in", "primevideo.com", "amazon.jobs", "media-amazon.com", "amazon.ae", "amazon.sg"};
constexpr std::string_view kKeys40[] = {"mobikwik"};
constexpr std::string_view kDomains40[] = {"mobikwik.com"};
constexpr std::string_view kKeys41[] = {"freecharge"};
constexpr std::string_view kDomains41[] = {"freecharge.in", "freecharge.com"};
constexpr std::string_view kKeys42[] = {"bharatpe"};
constexpr std::string_view kDomains42[] = {"bharatpe.com", "bharatpe.in"};
constexpr std::string_view kKeys43[] = {"razorpay"};
constexpr std::string_view kDomains43[] = {"razorpay.com", "razorpay.in", "rzp.io"};
constexpr std::string_view kKeys44[] = {"billdesk"};
constexpr std::string_view kDomains44[] = {"billdesk.com"};
constexpr std::string_view kKeys45[] = {"fastag"};
constexpr std::string_view kDomains45[] = {"npci.org.in", "ihmcl.co.in", "fastag.ihmcl.com"};
constexpr std::string_view kKeys46[] = {"uidai", "aadhaar", "aadhar", "aadhaarcard", "aadharcard", "myaadhaar", "maadhaar"};
// No domain array goes with these keys, so the row in the table gets an empty span. Names below a
// suffix such as "gov.in" still pass as official through kOfficialSuffixes, which is tested before
// any key.
constexpr std::string_view kKeys47[] = {"incometax", "incometaxindia", "itrefund", "itr", "efiling"};
constexpr std::string_view kKeys48[] = {"pancard", "nsdl", "utiitsl"};
constexpr std::string_view kDomains48[] = {"nsdl.co.in", "nsdl.com", "utiitsl.com", "protean-tinpan.com", "proteantech.in"};
constexpr std::string_view kKeys49[] = {"gst", "gstportal", "gstin"};
constexpr std::string_view kKeys50[] = {"epfo", "epf", "epfindia", "uan"};
constexpr std::string_view kKeys51[] = {"indiapost", "speedpost"};
constexpr std::string_view kKeys52[] = {"parivahan", "echallan", "challan", "vahan", "sarathi"};
constexpr std::string_view kKeys53[] = {"irctc"};
constexpr std::string_view kDomains53[] = {"irctc.co.in", "irctc.com", "irctctourism.com", "air.irctc.co.in"};
constexpr std::string_view kKeys54[] = {"passportindia", "passportseva"};
constexpr std::string_view kKeys55[] = {"digilocker"};
constexpr std::string_view kKeys56[] = {"umang"};
constexpr std::string_view kKeys57[] = {"pmkisan"};
constexpr std::string_view kKeys58[] = {"ayushman", "pmjay", "abha"};
constexpr std::string_view kKeys59[] = {"eshram"};
constexpr std::string_view kKeys60[] = {"cybercrime", "cybercell", "cbi", "trai"};
constexpr std::string_view kKeys61[] = {"bluedart"};
constexpr std::string_view kDomains61[] = {"bluedart.com"};
constexpr std::string_view kKeys62[] = {"dtdc"};
constexpr std::string_view kDomains62[] = {"dtdc.in", "dtdc.com"};
constexpr std::string_view kKeys63[] = {"delhivery"};
constexpr std::string_view kDomains63[] = {"delhivery.com"};
constexpr std::string_view kKeys64[] = {"fedex"};
constexpr std::string_view kDomains64[] = {"fedex.com"};
constexpr std::string_view kKeys65[] = {"dhl"};
constexpr std::string_view kDomains65[] = {"dhl.com", "dhl.co.in", "dhl.de"};
constexpr std::string_view kKeys66[] = {"ecomexpress"};
constexpr std::string_view kDomains66[] = {"ecomexpress.in"};
constexpr std::string_view kKeys67[] = {"xpressbees"};
constexpr std::string_view kDomains67[] = {"xpressbees.com"};
constexpr std::string_view kKeys68[] = {"ekart", "ekartlogistics"};
constexpr std::string_view kDomains68[] = {"ekartlogistics.com", "flipkart.com"};
constexpr std::string_view kKeys69[] = {"tneb", "tangedco", "tnebnet", "tnpdcl", "tnebltd"};
constexpr std::string_view kDomains69[] = {"tnebltd.gov.in", "tangedco.org", "tnebnet.org", "tnpdcl.org"};
constexpr std::string_view kKeys70[] = {"tgspdcl", "tsspdcl", "tgsouthernpower", "tssouthernpower"};
constexpr std::string_view kDomains70[] = {"tgsouthernpower.org", "tssouthernpower.com"};
constexpr std::string_view kKeys71[] = {"apspdcl"};
constexpr std::string_view kDomains71[] = {"apspdcl.in"};
constexpr std::string_view kKeys72[] = {"bescom"};
constexpr std::string_view kDomains72[] = {"bescom.co.in", "bescom.org"};
constexpr std::string_view kKeys73[] = {"msedcl", "mahadiscom", "mahavitaran"};
constexpr std::string_view kDomains73[] = {"mahadiscom.in"};
constexpr std::string_view kKeys74[] = {"tatapower"};
constexpr std::string_view kDomains74[] = {"tatapower.com", "tatapower-ddl.com"};
constexpr std::string_view kKeys75[] = {"adanielectricity"};
constexpr std::string_view kDomains75[] = {"adanielectricity.com"};
constexpr std::string_view kKeys76[] = {"bses", "bsesdelhi", "bsesrajdhani", "bsesyamuna"};
constexpr std::string_view kDomains76[] = {"bsesdelhi.com"};
constexpr std::string_view kKeys77[] = {"kseb"};
constexpr std::string_view kDomains77[] = {"kseb.in"};
constexpr std::string_view kKeys78[] = {"torrentpower"};
constexpr std::string_view kDomains78[] = {"torrentpower.com"};
constexpr std::string_view kKeys79[] = {"cesc"};
constexpr std::string_view kDomains79[] = {"cesc.co.in"};
constexpr std::string_view kKeys80[] = {"electricitybill", "ebbill", "powerbill"};
constexpr std::string_view kKeys81[] = {"airtel", "airtelbank"};
constexpr std::string_view kDomains81[] = {"airtel.in", "airtel.com", "airtelbank.com", "airtelxstream.in"};
constexpr std::string_view kKeys82[] = {"jio", "myjio", "jiofiber"};
constexpr std::string_view kDomains82[] = {"jio.com", "jiomart.com", "jiocinema.com", "jiosaavn.com", "ril.com", "reliancedigital.in", "jiofiber.com", "jiopay.in"};
constexpr std::string_view kKeys83[] = {"myvi", "vodafoneidea"};
constexpr std::string_view kDomains83[] = {"myvi.in", "vodafoneidea.com"};
constexpr std::string_view kKeys84[] = {"bsnl"};
constexpr std::string_view kDomains84[] = {"bsnl.co.in", "bsnl.in"};
constexpr std::string_view kKeys85[] = {"flipkart"};
constexpr std::string_view kDomains85[] = {"flipkart.com", "flipkart.net", "fkrt.it", "flipkartwholesale.com"};
constexpr std::string_view kKeys86[] = {"myntra"};
constexpr std::string_view kDomains86[] = {"myntra.com"};
constexpr std::string_view kKeys87[] = {"meesho"};
constexpr std::string_view kDomains87[] = {"meesho.com"};
constexpr std::string_view kKeys88[] = {"naukri"};
constexpr std::string_view kDomains88[] = {"naukri.com", "naukrigulf.com", "infoedge.in"};

// The order of the rows carries meaning: a brand's place is its bit in BrandSet, and where two
// brands fit equally well the earlier row is reported. Long keys keep pointers to these rows and
// matches hand them out, so the table has to stay in place for the life of the program.
const Brand kBrandTable[] = {
    {"State Bank of India", kKeys0, kDomains0, Category::Bank},
    {"HDFC Bank", kKeys1, kDomains1, Category::Bank},
    {"ICICI Bank", kKeys2, kDomains2, Category::Bank},
    {"Axis Bank", kKeys3, kDomains3, Category::Bank},
    {"Kotak Mahindra Bank", kKeys4, kDomains4, Category::Bank},
    {"Punjab National Bank", kKeys5, kDomains5, Category::Bank},
    {"Bank of Baroda", kKeys6, kDomains6, Category::Bank},
    {"Canara Bank", kKeys7, kDomains7, Category::Bank},
    {"Union Bank of India", kKeys8, kDomains8, Category::Bank},
    {"Bank of India", kKeys9, kDomains9, Category::Bank},
    {"Central Bank of India", kKeys10, kDomains10, Category::Bank},
    {"Indian Bank", kKeys11, kDomains11, Category::Bank},
    {"Indian Overseas Bank", kKeys12, kDomains12, Category::Bank},
    {"UCO Bank", kKeys13, kDomains13, Category::Bank},
    {"IDBI Bank", kKeys14, kDomains14, Category::Bank},
    {"IndusInd Bank", kKeys15, kDomains15, Category::Bank},
    {"Yes Bank", kKeys16, kDomains16, Category::Bank},
    {"IDFC FIRST Bank", kKeys17, kDomains17, Category::Bank},
    {"Federal Bank", kKeys18, kDomains18, Category::Bank},
    {"RBL Bank", kKeys19, kDomains19, Category::Bank},
    {"Bandhan Bank", kKeys20, kDomains20, Category::Bank},
    {"AU Small Finance Bank", kKeys21, kDomains21, Category::Bank},
    {"South Indian Bank", kKeys22, kDomains22, Category::Bank},
    {"Karnataka Bank", kKeys23, kDomains23, Category::Bank},
    {"Karur Vysya Bank", kKeys24, kDomains24, Category::Bank},
    {"City Union Bank", kKeys25, kDomains25, Category::Bank},
    {"Tamilnad Mercantile Bank", kKeys26, kDomains26, Category::Bank},
    {"Equitas Small Finance Bank", kKeys27, kDomains27, Category::Bank},
    {"Ujjivan Small Finance Bank", kKeys28, kDomains28, Category::Bank},
    {"India Post Payments Bank", kKeys29, kDomains29, Category::Bank},
    {"HSBC", kKeys30, kDomains30, Category::Bank},
    {"Standard Chartered", kKeys31, kDomains31, Category::Bank},
    {"Reserve Bank of India", kKeys32, kDomains32, Category::Bank},
    {"LIC", kKeys33, kDomains33, Category::Bank},
    {"UPI (NPCI)", kKeys34, kDomains34, Category::Payments},
    {"RuPay", kKeys35, kDomains35, Category::Payments},
    {"PhonePe", kKeys36, kDomains36, Category::Payments},
    {"Paytm", kKeys37, kDomains37, Category::Payments},
    {"Google Pay", kKeys38, kDomains38, Category::Payments},
    {"Amazon", kKeys39, kDomains39, Category::Shopping},
    {"MobiKwik", kKeys40, kDomains40, Category::Payments},
    {"Freecharge", kKeys41, kDomains41, Category::Payments},
    {"BharatPe", kKeys42, kDomains42, Category::Payments},
    {"Razorpay", kKeys43, kDomains43, Category::Payments},
    {"BillDesk", kKeys44, kDomains44, Category::Payments},
    {"FASTag", kKeys45, kDomains45, Category::Payments},
    {"Aadhaar (UIDAI)", kKeys46, std::span<const std::string_view>{}, Category::Government},
    {"Income Tax Department", kKeys47, std::span<const std::string_view>{}, Category::Government},
    {"PAN card", kKeys48, kDomains48, Category::Government},
    {"GST", kKeys49, std::span<const std::string_view>{}, Category::Government},
    {"EPFO", kKeys50, std::span<const std::string_view>{}, Category::Government},
    {"India Post", kKeys51, std::span<const std::string_view>{}, Category::Government},
    {"Parivahan (e-challan)", kKeys52, std::span<const std::string_view>{}, Category::Government},
    {"IRCTC", kKeys53, kDomains53, Category::Government},
    {"Passport Seva", kKeys54, std::span<const std::string_view>{}, Category::Government},
    {"DigiLocker", kKeys55, std::span<const std::string_view>{}, Category::Government},
    {"UMANG", kKeys56, std::span<const std::string_view>{}, Category::Government},
    {"PM-KISAN", kKeys57, std::span<const std::string_view>{}, Category::Government},
    {"Ayushman Bharat", kKeys58, std::span<const std::string_view>{}, Category::Government},
    {"e-Shram", kKeys59, std::span<const std::string_view>{}, Category::Government},
    {"Cyber Crime (police)", kKeys60, std::span<const std::string_view>{}, Category::Government},
    {"Blue Dart", kKeys61, kDomains61, Category::Courier},
    {"DTDC", kKeys62, kDomains62, Category::Courier},
    {"Delhivery", kKeys63, kDomains63, Category::Courier},
    {"FedEx", kKeys64, kDomains64, Category::Courier},
    {"DHL", kKeys65, kDomains65, Category::Courier},
    {"Ecom Express", kKeys66, kDomains66, Category::Courier},
    {"Xpressbees", kKeys67, kDomains67, Category::Courier},
    {"Ekart", kKeys68, kDomains68, Category::Courier},
    {"TNEB / TNPDCL", kKeys69, kDomains69, Category::Utility},
    {"TGSPDCL (TSSPDCL)", kKeys70, kDomains70, Category::Utility},
    {"APSPDCL", kKeys71, kDomains71, Category::Utility},
    {"BESCOM", kKeys72, kDomains72, Category::Utility},
    {"MSEDCL (Mahavitaran)", kKeys73, kDomains73, Category::Utility},
    {"Tata Power", kKeys74, kDomains74, Category::Utility},
    {"Adani Electricity", kKeys75, kDomains75, Category::Utility},
    {"BSES", kKeys76, kDomains76, Category::Utility},
    {"KSEB", kKeys77, kDomains77, Category::Utility},
    {"Torrent Power", kKeys78, kDomains78, Category::Utility},
    {"CESC", kKeys79, kDomains79, Category::Utility},
    {"Electricity bill", kKeys80, std::span<const std::string_view>{}, Category::Utility},
    {"Airtel", kKeys81, kDomains81, Category::Telecom},
    {"Jio", kKeys82, kDomains82, Category::Telecom},
    {"Vi (Vodafone Idea)", kKeys83, kDomains83, Category::Telecom},
    {"BSNL", kKeys84, kDomains84, Category::Telecom},
    {"Flipkart", kKeys85, kDomains85, Category::Shopping},
    {"Myntra", kKeys86, kDomains86, Category::Shopping},
    {"Meesho", kKeys87, kDomains87, Category::Shopping},
    {"Naukri", kKeys88, kDomains88, Category::Shopping},
};

// Each entry covers itself and every name below it, compared label by label: "incometax.gov.in" is
// official through "gov.in", while "notgov.in" is not. An entry of one label, such as "gov", makes
// a whole top-level domain official.
constexpr std::array<std::string_view, 11> kOfficialSuffixes = {
    "gov.in", "nic.in", "bank.in", "fin.in", "mil.in", "ac.in", "edu.in", "res.in", "sbi", "gov", "mil"};

// Words that turn a spelled brand into a finding, alone or two run together. "aadhaar", "aadhar"
// and "pancard" are also brand keys: as keys they count as weak in `walk`, and `check` does not
// take them as scam words against the brand they name. The array's size is written out and has to
// follow the number of words.
constexpr std::array<std::string_view, 82> kScamWords = {
    "kyc",         "ekyc",        "rekyc",      "update",      "updation",     "verify",     "verification",
    "validate",    "validation",  "login",      "signin",      "logon",        "auth",       "secure",
    "alert",       "block",       "blocked",    "suspend",     "suspended",    "deactivate", "deactivated",
    "reactivate",  "activate",    "activation", "unblock",     "unlock",       "otp",        "reward",
    "rewards",     "points",      "cashback",   "refund",      "refunds",      "claim",      "prize",
    "lottery",     "winner",      "gift",       "gifts",       "bonus",        "redeem",     "expire",
    "expired",     "expiry",      "penalty",    "unpaid",      "overdue",      "pending",    "helpdesk",
    "helpline",    "customercare", "care",      "support",     "netbanking",   "ibanking",   "onlinebanking",
    "emi",         "limit",       "upgrade",    "document",    "documents",    "link",       "linking",
    "track",       "tracking",    "parcel",     "redelivery",  "reschedule",   "customs",    "undelivered",
    "subsidy",     "yojana",      "parttime",   "earn",        "earning",      "task",       "tasks",
    "disconnect",  "disconnection", "aadhaar",  "aadhar",      "pancard"};

// Ordinary words of paying a bill, which count only beside a Utility brand that has domains of its
// own (see is_scam_rest). For other brands "pay" or "bill" is no sign.
constexpr std::array<std::string_view, 13> kUtilityWords = {
    "bill",    "bills",    "billing",  "pay",      "paybill",   "paynow",      "payment",
    "payments", "quickpay", "ebbill",  "reconnect", "reconnection", "powercut"};

// Compared with the last label alone, and only when a named brand has no scam word beside it. A
// risky ending without a brand's key in the name leads to nothing here.
constexpr std::array<std::string_view, 57> kRiskyTlds = {
    "xyz",   "top",    "shop",    "online", "site",   "live",     "click", "link",    "buzz",   "icu",
    "cfd",   "sbs",    "rest",    "bond",   "cyou",   "monster",  "quest", "lol",     "mom",    "beauty",
    "hair",  "makeup", "skin",    "autos",  "boats",  "yachts",   "motorcycles", "homes", "lat", "best",
    "fit",   "work",   "ltd",     "vip",    "win",    "bid",      "loan",  "men",     "review", "stream",
    "download", "racing", "date", "faith",  "cricket", "science", "party", "trade",   "webcam", "accountant",
    "gdn",   "tk",     "ml",      "ga",     "cf",     "gq",       "pw"};

// Suffixes of exactly two labels, because name_label_of compares them with the last two labels of
// a host. An entry with one or three labels would never match there.
constexpr std::array<std::string_view, 24> kRegistrySuffixes = {
    "co.in",  "ac.in",  "co.uk",  "co.za",  "co.id",  "firm.in", "bank.in", "net.in",
    "org.in", "gen.in", "ind.in", "edu.in", "res.in", "gov.in",  "nic.in",  "mil.in",
    "fin.in", "org.uk", "com.au", "com.br", "com.sg", "com.my",  "com.pk",  "com.bd"};

// A plain scan, for the two tables asked at most a few times for a name; the words asked of every
// piece go through WordSet instead.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// Words as a set, for the tests asked of every piece of a name. A mask of the
// lengths its words have for each first letter (the last bit standing for 63
// letters or more) turns most texts away before any hashing.
class WordSet {
 public:
  // Starts empty for the index, which adds the official names one by one. The set keeps views and
  // not copies, so the words added have to outlive it; those added here are string literals.
  WordSet() = default;
  template <std::size_t N>
  explicit WordSet(const std::array<std::string_view, N>& table) {
    for (const auto word : table) add(word);
  }
  // Files the word both in the set and in the mask row of its first letter. "kyc" sets bit 3 in
  // the row of 'k', and as no other scam word begins with 'k', a text such as "kite" (bit 4) is
  // refused without being hashed.
  void add(std::string_view word) {
    words_.insert(word);
    // An empty word has no first letter and so sets no bit, and `contains` answers false for an
    // empty text before it reads w[0].
    if (!word.empty()) lengths_[static_cast<unsigned char>(word[0])] |= length_bit(word.size());
  }
  bool contains(std::string_view w) const {
    // A set bit only says that some word has this first letter and length, so the set still has to
    // be asked; a clear bit is a sure no.
    if (w.empty() || !(lengths_[static_cast<unsigned char>(w[0])] & length_bit(w.size()))) return false;
    return words_.contains(w);
  }

 private:
  static std::uint64_t length_bit(std::size_t length) {
    // Capped at 63 because shifting a 64-bit value by 64 or more is undefined.
    return std::uint64_t{1} << std::min<std::size_t>(length, 63);
  }
  std::unordered_set<std::string_view> words_;
  std::array<std::uint64_t, 256> lengths_{};
};

// The set is made on the first call, which the language keeps to one thread, and is only read
// after that.
bool scam(std::string_view w) {
  static const WordSet words(kScamWords);
  return words.contains(w);
}
bool scam_or_utility(std::string_view w) {
  static const WordSet utility(kUtilityWords);
  return scam(w) || utility.contains(w);
}

// Tries every cut that leaves both parts non-empty: "kycupdate" cut after three letters gives
// "kyc" and "update". Exactly two words have to fill the text, so "kycupdatenow" fails, and a text
// of one letter or none has no cut to try.
template <class Word>
bool two_words(std::string_view t, Word&& word) {
  for (std::size_t cut = 1; cut < t.size(); ++cut) {
    if (word(t.substr(0, cut)) && word(t.substr(cut))) return true;
  }
  return false;
}

// Used both to split a name into tokens and as the bytes the automaton passes over. The two uses
// have to agree: if a byte split tokens but stopped the automaton, a key written across it would
// be missed by the first sieve in `check`.
constexpr std::string_view kTokenSeparators = ".-_";
// No dot here, as these split a single label, which has none.
constexpr std::string_view kPieceSeparators = "-_";

// Calls `each` with every non-empty piece of `s` between the separators, in
// order, until it returns false.
template <class Each>
void for_each_piece(std::string_view s, std::string_view seps, Each&& each) {
  // The separators become a table by byte, so the walk costs one lookup a byte however many there
  // are.
  std::array<bool, 256> separator{};
  for (const char c : seps) separator[static_cast<unsigned char>(c)] = true;
  std::size_t start = 0;
  // Runs one step past the end, so that the end closes the last piece as a separator would. In
  // "pan--card" the second hyphen stands right at `start`, which makes an empty piece that is
  // passed over, leaving "pan" and "card".
  for (std::size_t at = 0; at <= s.size(); ++at) {
    if (at < s.size() && !separator[static_cast<unsigned char>(s[at])]) continue;
    if (at > start && !each(s.substr(start, at - start))) return;
    start = at + 1;
  }
}

// The name's tokens: its non-empty pieces between dots, hyphens and underscores.
std::vector<std::string_view> tokens_of(std::string_view host) {
  // The tokens are views into `host`, so the text has to live as long as they are used; `check`
  // keeps its folded copy in scope for that reason.
  std::vector<std::string_view> out;
  for_each_piece(host, kTokenSeparators, [&](std::string_view token) {
    out.push_back(token);
    return true;
  });
  return out;
}

// Exact keys only, so that `check` does not count a brand's own key as a scam word beside it.
bool is_key(const Brand& brand, std::string_view w) {
  return std::find(brand.keys.begin(), brand.keys.end(), w) != brand.keys.end();
}

// Whether the tokens written one after another spell `key`, without joining
// them into a text of their own.
bool joined_equals(std::span<const std::string_view> tokens, std::string_view key) {
  // The total length is compared first. Once it equals the key's, every substr and remove_prefix
  // below stays within the key, and the loop ends with nothing of it left over: "pan" and "card"
  // are 3 + 4 letters, the 7 of "pancard".
  std::size_t length = 0;
  for (const auto& token : tokens) length += token.size();
  if (length != key.size()) return false;
  for (const std::string_view token : tokens) {
    if (key.substr(0, token.size()) != token) return false;
    key.remove_prefix(token.size());
  }
  return true;
}

// The walk of brand_words over the given keys; `words` collects scam rests.
bool walk(const Brand& brand, std::span<const std::string_view> tokens, bool strong_only,
          std::vector<std::string>* words) {
  // The walk goes on after a first hit, because `words` is to collect the scam rests of every
  // token and key, not just the first.
  bool found = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    for (const std::string_view key : brand.keys) {
      // With `strong_only` the keys that are everyday or scam words themselves are passed over:
      // "upi", and those like "aadhaar" and "pancard". A brand named through these alone is found
      // by brand_words but not by named_strongly.
      if (strong_only && (key == "upi" || scam(key))) continue;
      // The token is the key and nothing more, so the brand is named but there is no rest to
      // collect.
      if (token == key) {
        found = true;
        continue;
      }
      if (token.size() < key.size()) continue;
      std::string_view rest;
      // The rest is what stands beside a key at one end of the token. The start is tried first,
      // and a token that begins with the key is not also looked at from its end; a key in the
      // middle of a token names nothing.
      if (token.starts_with(key)) {
        rest = token.substr(key.size());
      } else if (token.ends_with(key)) {
        rest = token.substr(0, token.size() - key.size());
      } else {
        continue;
      }
      // A scam rest makes even a short key count: "gstrefund" is "gst" with "refund", and "refund"
      // is collected. With any other rest the key needs five letters or more: "challanwala" names
      // "challan" without adding a word, while "gstar" does not name "gst".
      if (is_scam_rest(brand, rest)) {
        if (words) words->emplace_back(rest);
        found = true;
      } else if (key.size() >= 5) {
        found = true;
      }
    }
    // Keys split over two to four neighbouring tokens, as in "pan-card" or "income.tax.example".
    // Dots are crossed like hyphens, and the run has to spell the whole key with nothing over. The
    // bound on i + n keeps the subspan inside the tokens.
    for (std::size_t n = 2; n <= 4 && i + n <= tokens.size(); ++n) {
      for (const std::string_view key : brand.keys) {
        if (strong_only && (key == "upi" || scam(key))) continue;
        if (joined_equals(tokens.subspan(i, n), key)) found = true;
      }
    }
  }
  return found;
}

// Decodes one UTF-8 code point at `i` (invalid bytes as themselves).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // `i` has to be inside the text on entry. It moves on by at least one byte in every case, which
  // is what ends the loop in fold_confusables.
  const auto b = static_cast<unsigned char>(s[i]);
  // The length comes from the top bits of the first byte: 110 means two bytes, 1110 three and
  // 11110 four. A continuation byte or an impossible first byte counts as a single one.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as its first byte alone, so nothing past the
  // end is touched.
  if (i + len > s.size()) len = 1;
  // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. For D0 B0 that leaves 0x10, and shifting by six and adding the low bits 0x30 gives
  // U+0430, the Cyrillic letter that looks like "a".
  char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The reverse of next_code_point for well-formed text: U+0430 is written as 0xC0 | 0x10 and 0x80 |
// 0x30, which is D0 B0 again. A byte that was read as itself from 0x80 up comes out as two bytes.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The plain letter a look-alike character stands for, or 0.
char confusable(char32_t cp) {
  // Latin-1 and Latin Extended-A letters with marks.
  static constexpr std::string_view kLatin1 =
      "aaaaaaaceeeeiiii" "dnooooo ouuuuyts"  // U+00C0..U+00DF
      "aaaaaaaceeeeiiii" "dnooooo ouuuuyty";  // U+00E0..U+00FF
  // One letter for each code point from U+0100 to U+017F, 128 in all and in order. A letter added
  // or dropped would shift every later one onto the wrong character.
  static constexpr std::string_view kLatinA =
      "aaaaaaccccccccdd" "ddeeeeeeeeeegggg"  // U+0100..U+011F
      "gggghhhhiiiiiiii" "iijjjjkkklllllll"  // U+0120..U+013F
      "lllnnnnnnnnnoooo" "oooorrrrrrssssss"  // U+0140..U+015F
      "ssttttttuuuuuuuu" "uuuuwwyyyzzzzzzs";  // U+0160..U+017F
  // The space in the table holds the places of the multiplication and division signs, U+00D7 and
  // U+00F7, which look like no letter here and give 0. For U+00E9 the index is 0x29, or 41, the
  // tenth letter of the second half: "e".
  if (cp >= 0xC0 && cp <= 0xFF) {
    const char c = kLatin1[cp - 0xC0];
    return c == ' ' ? 0 : c;
  }
  if (cp >= 0x100 && cp <= 0x17F) return kLatinA[cp - 0x100];
  // The fullwidth forms run in alphabet order, so the distance from the first one is the letter's
  // place. Small and capital forms both give the small letter, as the keys are in lower case.
  if (cp >= 0xFF41 && cp <= 0xFF5A) return static_cast<char>('a' + (cp - 0xFF41));
  if (cp >= 0xFF21 && cp <= 0xFF3A) return static_cast<char>('a' + (cp - 0xFF21));
  // Chosen by shape and not by sound: Cyrillic U+0420 sounds like "r" but looks like "p". Two
  // cases of one letter can therefore part ways, as Greek U+0397 gives "h" and its small form
  // U+03B7 gives "n".
  switch (cp) {
    // Greek
    case 0x391: case 0x3B1: return 'a';
    case 0x392: case 0x3B2: return 'b';
    case 0x395: case 0x3B5: return 'e';
    case 0x397: return 'h';
    case 0x399: case 0x3B9: return 'i';
    case 0x39A: case 0x3BA: return 'k';
    case 0x39C: return 'm';
    case 0x39D: case 0x3B7: return 'n';
    case 0x39F: case 0x3BF: return 'o';
    case 0x3A1: case 0x3C1: return 'p';
    case 0x3A4: case 0x3C4: return 't';
    case 0x3A5: case 0x3C5: return 'u';
    case 0x3A7: case 0x3C7: return 'x';
    case 0x396: return 'z';
    case 0x3BD: return 'v';
    case 0x3C9: return 'w';
    // Cyrillic
    case 0x410: case 0x430: return 'a';
    case 0x412: case 0x432: return 'b';
    case 0x415: case 0x435: case 0x450: case 0x451: return 'e';
    case 0x41A: case 0x43A: return 'k';
    case 0x41C: case 0x43C: return 'm';
    case 0x41D: case 0x43D: return 'h';
    case 0x41E: case 0x43E: return 'o';
    case 0x420: case 0x440: return 'p';
    case 0x421: case 0x441: return 'c';
    case 0x422: case 0x442: return 't';
    case 0x423: case 0x443: return 'y';
    case 0x425: case 0x445: return 'x';
    case 0x405: case 0x455: return 's';
    case 0x406: case 0x456: case 0x407: case 0x457: return 'i';
    case 0x408: case 0x458: return 'j';
    case 0x4BA: case 0x4BB: return 'h';
    case 0x501: return 'd';
    case 0x51B: return 'q';
    case 0x51D: return 'w';
    // A Latin letter and not a Cyrillic one: the script "g" of phonetic writing.
    case 0x261: return 'g';
    // Also the answer for plain ASCII, which the caller then keeps as it is.
    default: return 0;
  }
}

// Takes a std::string because the library reads up to a terminating zero. When the name cannot be
// decoded the host comes back unchanged; being ASCII it also folds to itself, and `check` then
// passes over its internationalised part.
std::string to_unicode(const std::string& host) {
  char* out = nullptr;
  const int rc = idn2_to_unicode_8z8z(host.c_str(), &out, 0);
  if (rc != IDN2_OK || out == nullptr) {
    if (out) idn2_free(out);
    return host;
  }
  std::string text(out);
  // The library allocated the text, so its own function frees it, and only after the copy has been
  // made.
  idn2_free(out);
  return text;
}

}  // namespace lookalike_detail

std::span<const Brand> brands() { return lookalike_detail::kBrandTable; }

namespace lookalike_detail {

// A set of brands, by their place in the table.
class BrandSet {
 public:
  // `b` has to be a place in kBrandTable, since the words are indexed without a check. Brand 70 is
  // bit 6 of the second word.
  void add(std::size_t b) { bits_[b / 64] |= std::uint64_t{1} << (b % 64); }
  bool has(std::size_t b) const { return (bits_[b / 64] >> (b % 64)) & 1; }
  bool empty() const {
    return std::all_of(bits_.begin(), bits_.end(), [](std::uint64_t word) { return word == 0; });
  }
  BrandSet& operator|=(const BrandSet& other) {
    for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] |= other.bits_[i];
    return *this;
  }

 private:
  // Rounded up to whole words: the table's 89 rows take (89 + 63) / 64 = 2.
  std::array<std::uint64_t, (std::size(kBrandTable) + 63) / 64> bits_{};
};

// An automaton over every brand key: fed a text byte by byte from state 0,
// it stands after each byte in a state whose brands are those with a key that
// ends at that byte, the bytes in `skip` taken out of the text (a key that
// has one is never spelled).
class KeyAutomaton {
 public:
  // Builds an Aho-Corasick automaton in four steps: number the bytes, lay the keys out as a trie,
  // fill the missing steps breadth first, and last let the skipped bytes stand still. Each step
  // relies on the one before.
  explicit KeyAutomaton(std::string_view skip) {
    // Both passes over the keys use the same test, so each byte met while the trie is laid out
    // already has a class from the first pass.
    const auto spelled = [&](std::string_view key) {
      return !key.empty() && key.find_first_of(skip) == std::string_view::npos;
    };
    // Every byte a key has gets a class of its own, and the skipped bytes one
    // more, which stays where it is; all others share class 0, which leads
    // back to the start.
    for (const auto& brand : kBrandTable)
      for (const auto key : brand.keys) {
        if (!spelled(key)) continue;
        for (const char c : key) {
          auto& cls = class_of_[static_cast<unsigned char>(c)];
          // Numbering starts at 1, as class 0 means "in no key". The numbers are kept in one byte,
          // which is ample for keys of small letters and digits but bounds how many different
          // bytes keys may use.
          if (cls == 0) cls = static_cast<std::uint8_t>(classes_++);
        }
      }
    // Taken after the keys' bytes are numbered, so that it is the last class and collides with
    // none of them.
    const std::size_t skipped = classes_++;
    for (const char c : skip) class_of_[static_cast<unsigned char>(c)] = static_cast<std::uint8_t>(skipped);
    // The trie of the keys; a missing step is kNone until the links fill it.
    constexpr std::uint16_t kNone = 0xFFFF;
    // One flat table with `classes_` steps for each state; these first ones belong to state 0, the
    // start. States are numbered in 16 bits with 0xFFFF kept for a missing step, so all keys
    // together have to stay below that many states.
    next_.assign(classes_, kNone);
    ends_.emplace_back();
    for (std::size_t b = 0; b < std::size(kBrandTable); ++b) {
      for (const auto key : kBrandTable[b].keys) {
        if (!spelled(key)) continue;
        std::size_t state = 0;
        for (const char c : key) {
          // Kept as an index and not a reference, because the resize below can move the whole
          // table.
          const std::size_t step = state * classes_ + class_of_[static_cast<unsigned char>(c)];
          if (next_[step] == kNone) {
            // The new state's number is the count of states so far, so it has to be read before
            // ends_ grows. ends_ and next_ grow together, to one set and one row for each state.
            next_[step] = static_cast<std::uint16_t>(ends_.size());
            ends_.emplace_back();
            next_.resize(next_.size() + classes_, kNone);
          }
          state = next_[step];
        }
        // Added to a set, so brands that share a key are all kept.
        ends_[state].add(b);
      }
    }
    // Breadth first: each state's missing steps are those of the longest
    // proper suffix of its text that is also a key's beginning, and it ends
    // every key that suffix ends.
    std::vector<std::uint16_t> suffix(ends_.size(), 0);
    // States in order of the length of their text. The order matters: a state borrows steps from
    // its suffix, which is shorter and so has been completed before it.
    std::vector<std::uint16_t> queue;
    for (std::size_t c = 0; c < classes_; ++c) {
      auto& step = next_[c];
      if (step == kNone) {
        // From the start a byte that begins no key leads back to the start. The states one letter
        // deep keep the suffix 0 they were given above.
        step = 0;
      } else {
        queue.push_back(step);
      }
    }
    // Goes by index because the queue grows while it is walked, which would invalidate an
    // iterator.
    for (std::size_t at = 0; at < queue.size(); ++at) {
      const std::uint16_t state = queue[at];
      for (std::size_t c = 0; c < classes_; ++c) {
        auto& step = next_[state * classes_ + c];
        const std::uint16_t fallback = next_[suffix[state] * classes_ + c];
        if (step == kNone) {
          step = fallback;
        } else {
          // After "echallan" the longest suffix that also begins a key is "challan", itself a key,
          // so the longer state takes over the brands of the shorter one. One lookup for each byte
          // then reports all keys that end there, however they overlap.
          suffix[step] = fallback;
          ends_[step] |= ends_[fallback];
          queue.push_back(step);
        }
      }
    }
    // Makes a separator leave the state alone, so that "pan-card" goes on from "pan" to "pancard".
    // It has to come after the breadth-first pass, which would take such a step for a child and
    // queue the state again.
    for (std::size_t state = 0; state < ends_.size(); ++state)
      next_[state * classes_ + skipped] = static_cast<std::uint16_t>(state);
  }

  // The brands a key of which `text` spells somewhere.
  BrandSet brands_in(std::string_view text) const {
    // Reads each byte once, whatever the number of keys. The answer is a sieve and not a verdict:
    // "cupid" contains "upi" and lets that brand through, but `walk` then refuses it, as the token
    // neither begins nor ends with the key.
    BrandSet named;
    std::size_t state = 0;
    for (const char c : text) {
      state = next_[state * classes_ + class_of_[static_cast<unsigned char>(c)]];
      named |= ends_[state];
    }
    return named;
  }

 private:
  std::array<std::uint8_t, 256> class_of_{};
  std::size_t classes_ = 1;
  std::vector<std::uint16_t> next_;  // by state and class
  std::vector<BrandSet> ends_;       // by state
};

// Places in a list grouped by a length and a byte, each group in the order
// the places were added; lengths from kLongest on share the last group.
class Groups {
 public:
  // Also the bound that keeps the table of groups small: (32 + 1) * 256 of them. As the last group
  // mixes lengths, a caller has to compare the full text of what it finds.
  static constexpr std::size_t kLongest = 32;

  // Adding is possible only before `seal`, which empties the lists used here. Places have to come
  // in rising order, because imitated_key stops at the first place that is not below its best.
  void add(std::size_t length, unsigned char byte, std::uint16_t place) {
    building_[group(length, byte)].push_back(place);
  }
  // Ends adding: the groups are laid out one after another.
  void seal() {
    // Group g runs from starts_[g] to starts_[g + 1], so one entry more than there are groups is
    // needed and an empty group has two equal bounds. The bounds have 16 bits, which limits the
    // places held altogether.
    starts_.assign(building_.size() + 1, 0);
    for (std::size_t g = 0; g < building_.size(); ++g) {
      places_.insert(places_.end(), building_[g].begin(), building_[g].end());
      starts_[g + 1] = static_cast<std::uint16_t>(places_.size());
    }
    building_.clear();
  }
  // Valid only after `seal`. The span points into this object and is empty where nothing was
  // filed.
  std::span<const std::uint16_t> of(std::size_t length, unsigned char byte) const {
    const std::size_t g = group(length, byte);
    return std::span<const std::uint16_t>(places_).subspan(starts_[g], starts_[g + 1] - starts_[g]);
  }

 private:
  static std::size_t group(std::size_t length, unsigned char byte) {
    // Each length has 256 groups in a row, one for each byte: length 6 with 'p' (112) is group 6 *
    // 256 + 112 = 1648.
    return std::min(length, kLongest) * 256 + byte;
  }
  std::vector<std::vector<std::uint16_t>> building_ =
      std::vector<std::vector<std::uint16_t>>((kLongest + 1) * 256);
  std::vector<std::uint16_t> starts_;
  std::vector<std::uint16_t> places_;
};

// The keys a piece of a name's own label is compared with (six letters or
// more), in table order, with their skeletons; grouped by length and first
// byte and by length and last byte (a text one edit from a key of three
// letters or more shares its first or its last byte), and by the skeleton's
// length and first byte.
struct LongKeys {
  // Shorter keys take no part in the search for misspellings and are found only when a name spells
  // them.
  static constexpr std::size_t kShortest = 6;
  // `key` and `brand` point into the static tables, while the skeleton is a text of its own made
  // for the index.
  struct Key {
    std::string_view key;
    std::string skeleton;
    const Brand* brand;
  };
  std::vector<Key> keys;
  std::size_t longest = 0;                   // the longest key
  std::size_t shortest_skeleton = SIZE_MAX;  // the shortest key skeleton
  std::size_t longest_skeleton = 0;          // the longest key skeleton
  Groups by_first;
  Groups by_last;
  Groups by_skeleton;
};

// What every name is checked against, made once: the official names (a host
// is official when it or one of its parents is one) with the lengths they
// have for each first byte, the automaton over the brands' keys and the long
// keys.
struct BrandIndex {
  WordSet official;
  // Given the same separators as tokens_of, so that the sieve sees every key a run of tokens can
  // spell.
  KeyAutomaton keys{kTokenSeparators};
  LongKeys long_keys;
};

// The whole index is made inside one static's initialiser, so a second thread waits for it to be
// finished and no reader meets a half-built one. Everything returned from here is read without a
// lock.
const BrandIndex& brand_index() {
  static const BrandIndex made = [] {
    BrandIndex index;
    for (const auto name : kOfficialSuffixes) index.official.add(name);
    auto& long_keys = index.long_keys;
    for (const auto& brand : kBrandTable) {
      for (const auto name : brand.domains) index.official.add(name);
      for (const auto key : brand.keys) {
        if (key.size() < LongKeys::kShortest) continue;
        // The place is the key's index, read before the key is appended. Rows and keys are walked
        // in table order, so places rise with it and the lowest place is the earliest brand.
        const auto place = static_cast<std::uint16_t>(long_keys.keys.size());
        auto& made_key = long_keys.keys.emplace_back(LongKeys::Key{key, skeleton(key), &brand});
        long_keys.longest = std::max(long_keys.longest, key.size());
        long_keys.shortest_skeleton = std::min(long_keys.shortest_skeleton, made_key.skeleton.size());
        long_keys.longest_skeleton = std::max(long_keys.longest_skeleton, made_key.skeleton.size());
        long_keys.by_first.add(key.size(), static_cast<unsigned char>(key.front()), place);
        long_keys.by_last.add(key.size(), static_cast<unsigned char>(key.back()), place);
        // A key of six letters or more has a skeleton of at least three, since a skeleton at most
        // halves a text, so front() has a letter to read.
        long_keys.by_skeleton.add(made_key.skeleton.size(),
                                  static_cast<unsigned char>(made_key.skeleton.front()), place);
      }
    }
    // No group can be read until it is sealed, and no key added after.
    long_keys.by_first.seal();
    long_keys.by_last.seal();
    long_keys.by_skeleton.seal();
    return index;
  }();
  return made;
}

// The letter each byte stands for in leet spelling (itself for most).
constexpr std::array<char, 256> kLeet = [] {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = static_cast<char>(c);
  // "i" becomes "l" as well, so "i", "l" and "1" all end up alike. Nothing is lost in the
  // comparison, because the keys' skeletons are made with the same table.
  for (const char c : std::string_view("!1i|")) table[static_cast<unsigned char>(c)] = 'l';
  for (const char c : std::string_view("$5")) table[static_cast<unsigned char>(c)] = 's';
  for (const char c : std::string_view("4@")) table[static_cast<unsigned char>(c)] = 'a';
  table['0'] = 'o';
  table['3'] = 'e';
  table['7'] = 't';
  table['8'] = 'b';
  table['9'] = 'g';
  return table;
}();

}  // namespace lookalike_detail

// `out` needs room for text.size() bytes. One byte gives one byte, so the length is unchanged, and
// the view returned points into `out` and lasts as long as that buffer.
std::string_view fold_leet(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size(); ++i)
    out[i] = lookalike_detail::kLeet[static_cast<unsigned char>(text[i])];
  return {out, text.size()};
}

namespace lookalike_detail {

// Writes the skeleton of `text` to `out`, which has room for text.size()
// bytes, and returns its length: leet folded, then "rn" read as "m", then
// "vv" as "w", each left to right (each step in place).
std::size_t skeleton_into(std::string_view text, char* out) {
  // "vvarn1ng" folds to "vvarnlng", then to "vvamlng" and at last to "wamlng", which is also the
  // skeleton of "warning". `folded` is a view of `out` itself, so the passes below rewrite the
  // text they read.
  const std::string_view folded = fold_leet(text, out);
  std::size_t n = 0;
  // The writing index never passes the reading one, since each round reads one or two bytes and
  // writes one; that is why no second buffer is needed.
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (out[i] == 'r' && i + 1 < folded.size() && out[i + 1] == 'n') {
      out[n++] = 'm';
      ++i;
    } else {
      out[n++] = out[i];
    }
  }
  // Reads only the `n` bytes the first pass left. Pairs are taken from the left, so "vvv" becomes
  // "wv".
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i] == 'v' && i + 1 < n && out[i + 1] == 'v') {
      out[w++] = 'w';
      ++i;
    } else {
      out[w++] = out[i];
    }
  }
  return w;
}

// The brands one of whose keys the name's tokens spell somewhere, written one
// after another: only these can be named by a token, a part of one, or a run
// of them, so the others need no closer look.
BrandSet brands_in(std::string_view host) {
  return brand_index().keys.brands_in(host);
}

// Whether any token of the name is a scam word or two of them.
bool has_scam_words(std::string_view host) {
  bool found = false;
  for_each_piece(host, kTokenSeparators, [&](std::string_view t) {
    // Bill-paying words are not asked for here, as no brand is known yet. The walk stops at the
    // first token that fits.
    found = scam(t) || two_words(t, scam);
    return !found;
  });
  return found;
}

// The label a site's own name stands in: the one before the top-level label,
// or before a registry's suffix such as "co.in"; none for a single label.
std::optional<std::string_view> name_label_of(std::string_view host) {
  const std::size_t last = host.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  // A dot at the very start leaves nothing to search, and last - 1 would wrap round. The label of
  // such a two-part name is empty and yields no piece later.
  const std::size_t second = last == 0 ? std::string_view::npos : host.rfind('.', last - 1);
  if (second == std::string_view::npos) return host.substr(0, last);
  // In "shop.example.com" the last two labels are no registry suffix, so the label between the two
  // dots, "example", is the name.
  if (!in(kRegistrySuffixes, host.substr(second + 1))) return host.substr(second + 1, last - second - 1);
  // In "login.example.co.in" the last two labels are a registry suffix, so the name stands one
  // label further left: again "example". Without this step "co" would be compared with the keys.
  const std::size_t third = second == 0 ? std::string_view::npos : host.rfind('.', second - 1);
  const std::size_t start = third == std::string_view::npos ? 0 : third + 1;
  return host.substr(start, second - start);
}

// The first long key, in table order and then piece by piece, that a piece of
// `label` imitates: spelled with look-alike letters (the same skeleton, not
// the key itself), or one edit from it (for keys under eight letters only
// where the name carries scam words).
std::optional<LookalikeMatch> imitated_key(std::string_view host, std::string_view label) {
  const auto& long_keys = brand_index().long_keys;
  constexpr std::size_t kNone = SIZE_MAX;
  // The lowest place found so far, over all pieces. It only ever falls, so each group can be left
  // as soon as its places reach it.
  std::size_t best = kNone;
  bool letters = false;
  // Filled when a short key first needs it, so the host is searched for scam words at most once
  // and for most names not at all.
  std::optional<bool> scam_words;
  // 64 bytes hold any piece of a valid DNS label, which has at most 63. `long_room` takes over for
  // longer input, so the buffer always fits the piece.
  std::array<char, 2 * Groups::kLongest> room;
  std::string long_room;
  for_each_piece(label, kPieceSeparators, [&](std::string_view piece) {
    // A skeleton keeps at least half the bytes and never adds one: only
    // pieces within these lengths can share one with a long key.
    if (piece.size() >= long_keys.shortest_skeleton && (piece.size() + 1) / 2 <= long_keys.longest_skeleton) {
      char* out = room.data();
      if (piece.size() > room.size()) {
        long_room.resize(piece.size());
        out = long_room.data();
      }
      const std::string_view piece_skeleton(out, skeleton_into(piece, out));
      for (const std::size_t place :
           long_keys.by_skeleton.of(piece_skeleton.size(), piece_skeleton.front())) {
        if (place >= best) break;
        const auto& key = long_keys.keys[place];
        // "panc4rd" has the skeleton of "pancard" but is not that key, so it imitates it. A piece
        // that is the key itself names the brand openly, which is for the key test in `check` to
        // weigh.
        if (key.skeleton == piece_skeleton && key.key != piece) {
          best = place;
          letters = true;
          break;
        }
      }
    }
    // A piece more than one letter shorter than the shortest long key, or longer than the longest,
    // cannot be one edit away. It also keeps piece.size() - 1 from wrapping below.
    if (piece.size() + 1 < LongKeys::kShortest || piece.size() > long_keys.longest + 1) return true;
    for (std::size_t length = piece.size() - 1; length <= piece.size() + 1; ++length) {
      if (length < LongKeys::kShortest) continue;
      // One edit can spoil one end of a text but not both at these lengths, so the two groups
      // together miss no key: "ncometax" has lost its first letter but is found through the last
      // one of "incometax". A key found in both groups stops the second look, its place being no
      // longer below `best`.
      for (const auto* groups : {&long_keys.by_first, &long_keys.by_last}) {
        const char byte = groups == &long_keys.by_first ? piece.front() : piece.back();
        for (const std::size_t place : groups->of(length, static_cast<unsigned char>(byte))) {
          if (place >= best) break;
          const auto& key = long_keys.keys[place];
          if (!one_edit_apart(piece, key.key)) continue;
          // "pancard" has seven letters, so "pancrd-verify.example" matches through "verify" while
          // "pancrd.example" does not. "speedpost" has nine, so "speedpst.example" matches without
          // any scam word.
          if (key.key.size() < 8) {
            if (!scam_words) scam_words = has_scam_words(host);
            if (!*scam_words) continue;
          }
          best = place;
          // Reset because `best` may replace an earlier find by look-alike letters; the sign
          // reported has to belong to the key that won.
          letters = false;
          break;
        }
      }
    }
    return true;
  });
  if (best == kNone) return std::nullopt;
  return LookalikeMatch{letters ? Sign{LookAlikeLetters{}} : Sign{Misspelled{}}, long_keys.keys[best].brand};
}

}  // namespace lookalike_detail

// A host inside no official name walks all its labels down to the last. Cutting only at dots means
// "gov.in.example" is not official: what counts is how a name ends, not what it contains.
bool is_official(std::string_view host) {
  const auto& official = lookalike_detail::brand_index().official;
  // The host itself, then each parent: what it is at or below.
  for (std::string_view rest = host;;) {
    if (official.contains(rest)) return true;
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

// Judges what stands beside a brand's key, as one word or two run together. An empty rest is no
// sign, so a key alone never counts as its own scam word.
bool is_scam_rest(const Brand& brand, std::string_view t) {
  if (t.empty()) return false;
  if (lookalike_detail::scam(t) || lookalike_detail::two_words(t, lookalike_detail::scam)) return true;
  // For these brands "billpay" counts as "bill" and "pay", and a mix such as "billupdate" counts
  // too. The one Utility row without domains is left out, so beside its keys only true scam words
  // count.
  if (brand.category == Category::Utility && !brand.domains.empty())
    return lookalike_detail::scam_or_utility(t) || lookalike_detail::two_words(t, lookalike_detail::scam_or_utility);
  return false;
}

// Nothing means the tokens do not name the brand; an empty list means they do, but with no scam
// word attached to the key. The list can hold a word twice, and `check` drops the repeats.
std::optional<std::vector<std::string>> brand_words(const Brand& brand, std::span<const std::string_view> tokens) {
  std::vector<std::string> words;
  if (!lookalike_detail::walk(brand, tokens, false, &words)) return std::nullopt;
  return words;
}

// Collects no words, as only the yes or no is wanted. True here implies that brand_words finds the
// brand too, since the walk is the same with fewer keys.
bool named_strongly(const Brand& brand, std::span<const std::string_view> tokens) {
  return lookalike_detail::walk(brand, tokens, true, nullptr);
}

std::string fold_confusables(std::string_view text) {
  std::string out;
  // Only a first guess at the size: a folded letter usually gets shorter, from two or three bytes
  // to one, while an invalid byte can become two.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = lookalike_detail::next_code_point(text, i);
    const char plain = lookalike_detail::confusable(cp);
    if (plain != 0) {
      out.push_back(plain);
    } else {
      lookalike_detail::append_utf8(out, cp);
    }
  }
  return out;
}

std::string skeleton(std::string_view text) {
  // Made as long as the text, the most a skeleton can take, then cut to the length really written.
  std::string out(text.size(), '\0');
  out.resize(lookalike_detail::skeleton_into(text, out.data()));
  return out;
}

// One edit is a letter added, dropped or replaced, or two neighbours swapped. Equal texts are not
// one edit apart, so a key is no misspelling of itself.
bool one_edit_apart(std::string_view a, std::string_view b) {
  if (a == b) return false;
  // From here on `a` is the longer one, which leaves a single case for both an added and a dropped
  // letter.
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() >= 2) return false;
  if (a.size() == b.size() + 1) {
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    // The first letter that differs is dropped from the longer text and the rests must agree: for
    // "speedpost" and "speedpst" that is at 6, leaving "st" on both sides. If all of `b` matched,
    // the extra letter is the last one and both rests are empty.
    return a.substr(i + 1) == b.substr(i);
  }
  std::size_t diff[2] = {0, 0};
  std::size_t diffs = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // Three differences are too many for one edit, and leaving here also keeps the write below
    // inside the two places.
    if (diffs == 2) return false;
    diff[diffs++] = i;
  }
  if (diffs == 1) return true;
  // Two differences pass only as a swap of neighbours: "chalaln" and "challan" differ at 4 and 5,
  // each holding there what the other has next door.
  return diffs == 2 && diff[1] == diff[0] + 1 && a[diff[0]] == b[diff[1]] && a[diff[1]] == b[diff[0]];
}

std::optional<LookalikeMatch> check(std::string_view host) {
  // Comes first, so that a brand's own sites, which naturally spell its keys, are never reported.
  // It is asked of the host as written; an encoded name that merely decodes to an official one
  // does not pass.
  if (is_official(host)) return std::nullopt;
  // Internationalised names: judged in their Unicode form folded to Latin letters.
  const bool idn = host.starts_with("xn--") || host.find(".xn--") != std::string_view::npos;
  if (idn) {
    const std::string folded = fold_confusables(lookalike_detail::to_unicode(std::string(host)));
    // Equal texts mean that decoding and folding changed nothing, or that decoding failed, and the
    // plain tests below see the same name anyway.
    if (folded != host) {
      // The host itself has already been found not official, so if its folded form falls at or
      // below a brand's domain, it got there by look-alike letters alone.
      for (const auto& brand : lookalike_detail::kBrandTable)
        for (const auto domain : brand.domains)
          if (at_or_below(folded, domain)) return LookalikeMatch{Sign{LookAlikeLetters{}}, &brand};
      // In this form naming the brand is enough; neither a scam word nor a risky ending is asked
      // for.
      const auto tokens = lookalike_detail::tokens_of(folded);
      const std::span<const std::string_view> all(tokens);
      for (const auto& brand : lookalike_detail::kBrandTable)
        if (named_strongly(brand, all))
          return LookalikeMatch{Sign{LookAlikeLetters{}}, &brand};
      // A second round over the whole table, so that a weak key such as "upi" in an early row
      // cannot win over a strongly named brand further down.
      for (const auto& brand : lookalike_detail::kBrandTable)
        if (brand_words(brand, all))
          return LookalikeMatch{Sign{LookAlikeLetters{}}, &brand};
    }
  }

  // Only the brands whose keys the name spells get the closer look.
  const auto named = lookalike_detail::brands_in(host);
  if (!named.empty()) {
    const auto tokens = lookalike_detail::tokens_of(host);
    const std::span<const std::string_view> all(tokens);
    const std::size_t last_dot = host.rfind('.');
    // A host without a dot is its own last label.
    const std::string_view tld = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
    // The first brand named only by weak keys, held back while a strongly named one may still
    // follow. In "upi-refund-gst.example" the earlier row of "upi" is kept here, but "gst" is
    // strong and is the one returned.
    std::optional<LookalikeMatch> fallback;
    for (std::size_t b = 0; b < std::size(lookalike_detail::kBrandTable); ++b) {
      if (!named.has(b)) continue;
      const auto& brand = lookalike_detail::kBrandTable[b];
      // Confirms what the automaton only suspected, and brings the scam words fused to a key;
      // those standing as tokens of their own are gathered below.
      const auto words = brand_words(brand, all);
      if (!words) continue;
      std::vector<std::string> found;
      const auto take = [&](std::string_view item) {
        // Drops the brand's own keys, some of which are scam words too, so "pancard" alone is no
        // sign against the PAN row. Whether an item counts depends on the brand, which is why the
        // list is made anew for each.
        if (lookalike_detail::is_key(brand, item) || !is_scam_rest(brand, item)) return;
        if (std::find(found.begin(), found.end(), item) == found.end()) found.emplace_back(item);
      };
      // Tokens first, then the rests, so the words reported come in that order, each once:
      // "gst-refund.example" gives "refund".
      for (const auto t : tokens) take(t);
      for (const auto& w : *words) take(w);
      Sign reason;
      if (!found.empty()) {
        reason = Sign{ScamWords{std::move(found)}};
      } else if (lookalike_detail::in(lookalike_detail::kRiskyTlds, tld)) {
        reason = Sign{RiskyTld{std::string(tld)}};
      } else {
        // A brand's key with neither sign beside it is no finding: many honest names contain one.
        // The next brand may still have a sign.
        continue;
      }
      if (named_strongly(brand, all)) return LookalikeMatch{std::move(reason), &brand};
      if (!fallback) fallback = LookalikeMatch{std::move(reason), &brand};
    }
    if (fallback) return fallback;
  }

  // Reached when no brand was both spelled and given a sign. Only the label of the site's own name
  // is examined, so a misspelling in a subdomain is not looked for.
  const auto label = lookalike_detail::name_label_of(host);
  // A single label has no name before a suffix to compare.
  if (!label) return std::nullopt;
  return lookalike_detail::imitated_key(host, *label);
}

}  // namespace app_lib::web_protection::lookalike
