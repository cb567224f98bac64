// What the posts benchmark takes from the tests: the fake networks with their
// posts, and the headless host. Bundled by run.mjs.
export { startSocialNetworks } from "../../web/fakes/social";
export { installPostFakes } from "../../web/fakes/social_posts";
export { startHost } from "../../web/e2e/host";
